#pragma once

// Running other programs from the tests: a shell command's output, and the
// external tools (ImageMagick's convert, ffprobe, ffmpeg) that read our files
// back independently.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace vastrel::test_support {

// Runs a shell command; its standard output, and its exit status (-1 when it
// did not exit normally).
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    result.output.append(chunk, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// ImageMagick itself, not a wrapper that may sit earlier on the PATH.
inline std::string convert_tool() {
  return file_exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

struct ProbedStream {
  std::string codec_name;
  int width = 0;
  int height = 0;
  std::string frame_rate;  // "15/1"
  int frames = -1;
};

// What ffprobe reports for the first video stream, counting the frames by
// decoding them.
inline ProbedStream probe(const std::filesystem::path& movie) {
  const std::string text =
      run_command("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                  "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
                  quoted(movie))
          .output;
  ProbedStream probed;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (key == "codec_name") probed.codec_name = value;
      if (key == "width") probed.width = std::stoi(value);
      if (key == "height") probed.height = std::stoi(value);
      if (key == "r_frame_rate") probed.frame_rate = value;
      if (key == "nb_read_frames") probed.frames = std::stoi(value);
    }
    start = end + 1;
  }
  return probed;
}

// Every frame decoded by ffmpeg as top-down BGR rows of 3 × width bytes.
inline std::string decode_bgr(const std::filesystem::path& movie) {
  return run_command("ffmpeg -v error -i " + quoted(movie) + " -f rawvideo -pix_fmt bgr24 -")
      .output;
}

}  // namespace vastrel::test_support

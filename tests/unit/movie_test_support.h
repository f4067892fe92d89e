#pragma once

// Helpers of the movie tests: a scratch folder, frames with a recognisable
// pattern, and ffprobe/ffmpeg to read movies back independently.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/raster_image.h"

namespace vastrel::movie_test {

// A folder of this test process, removed with what is left in it when the
// process ends.
inline std::filesystem::path scratch_folder() {
  struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vastrel-movie-" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  std::filesystem::create_directories(folder.path);
  return folder.path;
}

// Runs a shell command and returns what it printed on standard output.
inline std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
  }
  return output;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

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
  const std::string text = run_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
      quoted(movie));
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
  return run_command("ffmpeg -v error -i " + quoted(movie) + " -f rawvideo -pix_fmt bgr24 -");
}

// Frame `index` of a movie: a picture in the writer's layout (bottom row
// first, blue-green-red) with smooth colour regions, a bright band along
// the top row so that a picture upside down is seen, and content that moves
// with the index.
inline RasterImage pattern_frame(int width, int height, int index) {
  RasterImage frame(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = frame.buffer() + frame.index_of(x, y, 0);
      const bool top_band = y >= height - 4;
      const bool left = x < width / 2;
      const bool lower = y < height / 2;
      pixel[0] = top_band ? 250 : static_cast<std::uint8_t>(left ? 200 : 30);       // blue
      pixel[1] = top_band ? 250 : static_cast<std::uint8_t>(lower ? 40 + 8 * index : 180);  // green
      pixel[2] = top_band ? 250 : static_cast<std::uint8_t>((x * 255) / width);     // red
    }
  }
  return frame;
}

// The same frame as ffmpeg gives it back: rows top-down.
inline std::string top_down(const RasterImage& frame) {
  const std::size_t row = static_cast<std::size_t>(frame.width()) * 3;
  std::string bytes;
  for (int y = frame.height() - 1; y >= 0; --y) {
    bytes.append(reinterpret_cast<const char*>(frame.buffer()) + y * row, row);
  }
  return bytes;
}

}  // namespace vastrel::movie_test

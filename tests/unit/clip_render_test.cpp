// Clips through vastrel-render: every frame of a clip made here with the
// ffmpeg command, lensed into a lossless movie, must be exactly the still
// that vastrel-render makes from that frame decoded to RGB.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "formats/picture_files.h"
#include "lens/lens_motion.h"
#include "movie/clip_reader.h"
#include "movie/ffmpeg_library.h"

#include "test_commands.h"
#include "test_faults.h"
#include "test_files.h"
#include "test_pictures.h"

namespace vastrel {
namespace {

using namespace test_support;

const std::string kRenderer = VASTREL_RENDER_PROGRAM;

// Standard output and standard error together.
CommandResult render(const std::string& arguments) {
  return run_command("'" + kRenderer + "' " + arguments + " 2>&1");
}

// Every frame of a clip as the reader decodes it.
std::vector<RasterImage> frames_of(const fs::path& clip) {
  std::vector<RasterImage> frames;
  ClipReader reader;
  EXPECT_TRUE(reader.open(clip.c_str())) << reader.error();
  RasterImage frame;
  std::int64_t pts = 0;
  while (reader.next_frame(frame, &pts) == ClipReader::Next::Frame) {
    RasterImage copy(frame.width(), frame.height(), 3);
    std::copy(frame.buffer(), frame.buffer() + frame.length(), copy.buffer());
    frames.push_back(std::move(copy));
  }
  return frames;
}

// Frame k of a movie, top row first, RGB, as the ffmpeg command decodes it
// (turned upright as its display matrix says).
std::string movie_frame(const fs::path& movie, std::size_t k) {
  return run_command(
             "ffmpeg -v error -i " + quoted(movie) +
             " -sws_flags bilinear+accurate_rnd+full_chroma_int+bitexact -vf 'select=eq(n\\," +
             std::to_string(k) +
             ")' -fps_mode passthrough -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
      .output;
}

// The times of a movie's frames in seconds, counted from its first.
std::vector<double> frame_times(const fs::path& movie) {
  const std::string text = run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                       "frame=best_effort_timestamp_time -of csv=p=0 " +
                                       quoted(movie))
                               .output;
  std::vector<double> times;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) times.push_back(std::stod(text.substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = times.size(); i-- > 0;) times[i] -= times.front();
  return times;
}

// Copies a movie into an MP4 whose video stream has a display matrix of
// av_display_rotation_set(`degrees`), as phones record.
bool copy_with_rotation(const fs::path& from, const fs::path& to, double degrees) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, from.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(input, nullptr);
  AVFormatContext* output = nullptr;
  avformat_alloc_output_context2(&output, nullptr, "mp4", to.c_str());
  bool made = output != nullptr;
  for (unsigned i = 0; made && i < input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    made = stream && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
    if (!made) break;
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[i]->time_base;
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      auto* matrix = reinterpret_cast<std::int32_t*>(
          av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
      made = matrix != nullptr;
      if (made) av_display_rotation_set(matrix, degrees);
    }
  }
  made = made && avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(output, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  while (made && av_read_frame(input, packet) >= 0) {
    av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                         output->streams[packet->stream_index]->time_base);
    made = av_interleaved_write_frame(output, packet) >= 0;
  }
  made = made && av_write_trailer(output) >= 0;
  av_packet_free(&packet);
  if (output) {
    avio_closep(&output->pb);
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  return made;
}

class ClipRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_folder() / "clips";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A clip of FFmpeg's test pattern: `filters` after the pattern, then the
  // encoder's arguments.
  fs::path make_clip(const std::string& name, const std::string& pattern,
                     const std::string& arguments) {
    const fs::path clip = folder_ / name;
    const CommandResult made = run_command("ffmpeg -v error -y -f lavfi -i '" + pattern + "' " +
                                           arguments + " " + quoted(clip) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return clip;
  }

  fs::path folder_;
};

struct ClipCase {
  const char* name;
  const char* file;
  const char* pattern;   // FFmpeg's test source and its filters
  const char* encoding;  // the ffmpeg command's arguments
  double rotation;       // the display matrix's rotation in degrees; 0: none
  const char* options;   // the lens options, for the movie and each still
  // Per frame k of n: the --animate motion's value, given to the still.
  const char* moving;  // the moving quantity's option, or null
  float from, to;
  std::int32_t width, height;  // of the movie
};

// Each frame of the lossless movie is the still of that frame, on even and
// odd sizes, B-frames, a varying frame rate, a turned phone clip, a moving
// lens that leaves parts of the frame uncovered, and --aspect source; the
// frames keep their times.
TEST_F(ClipRenderTest, EachFrameOfTheMovieIsTheStillOfThatFrameAndKeepsItsTime) {
  const ClipCase cases[] = {
      {"B-frames, H.264 in MP4", "b.mp4", "testsrc2=size=160x90:rate=25:duration=0.6",
       "-c:v libx264 -bf 3 -pix_fmt yuv420p", 0, "--alpha 0.3", nullptr, 0, 0, 120, 90},
      {"BT.709 colours, full range", "709.mkv", "testsrc2=size=64x48:rate=10:duration=0.5",
       "-c:v libx264 -pix_fmt yuvj420p -colorspace bt709 -color_primaries bt709 "
       "-color_trc bt709",
       0, "", nullptr, 0, 0, 64, 48},
      {"odd size, VP9 in WebM, the source's shape", "odd.webm",
       "testsrc2=size=80x60:rate=10:duration=0.5,format=yuv444p,crop=75:49:0:0", "-c:v libvpx-vp9",
       0, "--aspect source --lens point-mass", nullptr, 0, 0, 75, 49},
      {"varying rate, MJPEG in Matroska", "vfr.mkv",
       "testsrc2=size=64x48:rate=25:duration=0.6,setpts=if(lt(N\\,5)\\,N*4\\,20+(N-5)*11)",
       "-fps_mode passthrough -c:v mjpeg", 0, "--height 60", nullptr, 0, 0, 80, 60},
      {"turned a quarter by its display matrix", "turned.mp4",
       "testsrc2=size=96x64:rate=10:duration=0.5", "-c:v libx264 -pix_fmt yuv420p", 90, "", nullptr,
       0, 0, 128, 96},
      {"turned half by its display matrix", "half.mp4", "testsrc2=size=96x64:rate=10:duration=0.5",
       "-c:v libx264 -pix_fmt yuv420p", 180, "", nullptr, 0, 0, 85, 64},
      {"moving lens, zoomed out, supersampled, schwarzschild", "moving.mp4",
       "testsrc2=size=160x90:rate=25:duration=0.4", "-c:v libx264 -bf 2 -pix_fmt yuv420p", 0,
       "--magnification 0.6 --supersample 2 --lens schwarzschild --alpha 0.25", "--bh-x", 0.1f,
       1.2f, 120, 90},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path clip = make_clip(c.file, c.pattern, c.encoding);
    if (c.rotation != 0) {
      const fs::path turned = folder_ / ("turned_" + std::string(c.file));
      ASSERT_TRUE(copy_with_rotation(clip, turned, c.rotation));
      clip = turned;
    }
    const std::vector<RasterImage> frames = frames_of(clip);
    ASSERT_GE(frames.size(), 4u);
    // The reader's frames are the ffmpeg command's, upright, converted
    // with the same libswscale settings and the clip's colour matrix:
    // exactly, but for a turned clip's chroma, which ffmpeg turns before
    // converting (a frame turned or mirrored the wrong way differs in most
    // of its pixels).
    const std::string ours = top_down(frames[1]);
    const std::string theirs = movie_frame(clip, 1);
    const Difference decoded =
        difference(Bytes(ours.begin(), ours.end()), Bytes(theirs.begin(), theirs.end()));
    if (c.rotation == 0) {
      EXPECT_EQ(decoded.largest, 0) << "mean " << decoded.mean;
    } else {
      EXPECT_LT(decoded.mean, 8.0) << "largest " << decoded.largest;
    }

    const fs::path movie = folder_ / (std::string(c.file) + ".mkv");
    std::string options = c.options;
    const std::int32_t n = static_cast<std::int32_t>(frames.size());
    char motion[96] = "";
    if (c.moving) {
      std::snprintf(motion, sizeof motion, " --animate %s=%.9g:%.9g", c.moving + 2,
                    static_cast<double>(c.from), static_cast<double>(c.to));
    }
    const CommandResult made = render("--quiet --codec ffv1 " + options + motion + " " +
                                      quoted(clip) + " " + quoted(movie));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output, "");
    const ProbedStream probed = probe(movie);
    EXPECT_EQ(probed.frames, n);
    EXPECT_EQ(probed.width, c.width);
    EXPECT_EQ(probed.height, c.height);

    const std::vector<double> clip_times = frame_times(clip);
    const std::vector<double> movie_times = frame_times(movie);
    ASSERT_EQ(movie_times.size(), clip_times.size());
    for (std::size_t i = 0; i < clip_times.size(); ++i) {
      EXPECT_NEAR(movie_times[i], clip_times[i], 0.0015) << "frame " << i;
    }

    for (const std::int32_t k : {0, n / 2, n - 1}) {
      const fs::path frame_file = folder_ / ("frame" + std::to_string(k) + ".png");
      ASSERT_EQ(write_picture_file(frames[static_cast<std::size_t>(k)], frame_file.c_str()),
                SaveOutcome::Written);
      std::string still_options = options;
      if (c.moving) {
        char value[64];
        std::snprintf(value, sizeof value, " %s %.9g", c.moving,
                      static_cast<double>(moving_value(c.from, c.to, k + 1, n, Easing::Even)));
        still_options += value;
      }
      // The still's height is the clip's unless the options give one.
      if (still_options.find("--height") == std::string::npos) {
        still_options += " --height " + std::to_string(frames[0].height());
      }
      const fs::path still = folder_ / ("still" + std::to_string(k) + ".png");
      const CommandResult rendered =
          render("--quiet " + still_options + " " + quoted(frame_file) + " " + quoted(still));
      ASSERT_EQ(rendered.status, 0) << rendered.output;
      RasterImage expected;
      ASSERT_EQ(read_picture_file(expected, still.c_str(), 3), LoadOutcome::Loaded);
      EXPECT_TRUE(movie_frame(movie, static_cast<std::size_t>(k)) == top_down(expected))
          << "frame " << k;
    }
  }
}

// The hashes of a movie's sound packets, in order.
std::string sound_packets(const fs::path& movie) {
  const std::string text =
      run_command("ffprobe -v error -select_streams a:0 -show_entries packet=data_hash "
                  "-show_data_hash md5 -of csv=p=0 " +
                  quoted(movie))
          .output;
  std::string hashes;
  for (std::size_t at = text.find("MD5:"); at != std::string::npos;
       at = text.find("MD5:", at + 1)) {
    hashes += text.substr(at, 36) + "\n";
  }
  return hashes;
}

struct Sound {
  std::string codec;  // empty: none
  double seconds = 0;
  double hertz = 0;  // the tone's frequency, from its zero crossings
};

Sound sound_of(const fs::path& movie) {
  Sound sound;
  sound.codec = run_command("ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=codec_name -of csv=p=0 " +
                            quoted(movie))
                    .output;
  if (!sound.codec.empty() && sound.codec.back() == '\n') sound.codec.pop_back();
  if (sound.codec.empty()) return sound;
  const std::string samples =
      run_command("ffmpeg -v error -i " + quoted(movie) + " -map 0:a:0 -ac 1 -ar 48000 -f s16le -")
          .output;
  const std::size_t count = samples.size() / 2;
  sound.seconds = static_cast<double>(count) / 48000.0;
  // The pitch from the middle half, away from the encoders' padding.
  int crossings = 0;
  std::int16_t before = 0;
  for (std::size_t i = count / 4; i < count * 3 / 4; ++i) {
    std::int16_t value = 0;
    std::memcpy(&value, samples.data() + 2 * i, 2);
    if (i > count / 4 && before < 0 && value >= 0) ++crossings;
    before = value;
  }
  sound.hertz = sound.seconds > 0 ? crossings / (sound.seconds / 2) : 0;
  return sound;
}

// A clip's tone comes out in each container that holds sound: copied
// packet for packet where it takes the codec, encoded again (AAC in MP4,
// Opus in WebM and Matroska) where not, AVI's as 16-bit PCM, the same
// length and pitch; GIF says in one line that it leaves it out, and
// --no-audio drops it.
TEST_F(ClipRenderTest, TheClipsSoundIsCopiedOrEncodedAgainOrLeftOutWithANotice) {
  const fs::path aac = make_clip("tone.mp4", "testsrc2=size=64x48:rate=25:duration=1.6",
                                 "-f lavfi -i sine=frequency=440:duration=1.6 -c:v libx264 "
                                 "-pix_fmt yuv420p -c:a aac -shortest");
  const fs::path pcm = make_clip("tone.mov", "testsrc2=size=64x48:rate=25:duration=1.6",
                                 "-f lavfi -i sine=frequency=440:duration=1.6:sample_rate=22050 "
                                 "-c:v mpeg4 -c:a pcm_s16le -shortest");
  struct Case {
    const fs::path* clip;
    const char* output;
    const char* options;
    const char* codec;  // the movie's sound; empty: none
    bool copied;
    const char* notice;  // the line on standard error, or empty
  };
  const Case cases[] = {
      {&aac, "aac.mp4", "", "aac", true, ""},
      {&aac, "aac.webm", "", "opus", false, ""},
      {&aac, "aac.mkv", "", "aac", true, ""},
      {&pcm, "pcm.mp4", "", "aac", false, ""},
      {&pcm, "pcm.webm", "", "opus", false, ""},
      {&pcm, "pcm.mkv", "", "pcm_s16le", true, ""},
      {&aac, "quiet.mp4", "--no-audio", "", false, ""},
      {&aac, "aac.gif", "", "", false,
       "vastrel-render: the clip's sound is left out: .gif movies hold none\n"},
      {&aac, "aac.avi", "", "pcm_s16le", false, ""},
      {&pcm, "pcm.avi", "", "pcm_s16le", false, ""},
      {&aac, "quiet.avi", "--no-audio", "", false, ""},
  };
  const Sound tone = sound_of(aac);
  ASSERT_NEAR(tone.hertz, 440.0, 5.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path movie = folder_ / c.output;
    const CommandResult made =
        render("--quiet " + std::string(c.options) + " " + quoted(*c.clip) + " " + quoted(movie));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_EQ(made.output, c.notice);
    EXPECT_EQ(probe(movie).frames, 40);
    const Sound sound = sound_of(movie);
    EXPECT_EQ(sound.codec, c.codec);
    if (!*c.codec) continue;
    EXPECT_NEAR(sound.seconds, tone.seconds, 0.06);
    EXPECT_NEAR(sound.hertz, 440.0, 5.0);
    if (c.copied) {
      EXPECT_EQ(sound_packets(movie), sound_packets(*c.clip));
    }
  }
}

// A clip's sound decoded to interleaved 16-bit samples by the ffmpeg
// command, `channels` of them a frame.
std::string samples_of(const fs::path& movie, int channels) {
  return run_command("ffmpeg -v error -i " + quoted(movie) + " -map 0:a:0 -ac " +
                     std::to_string(channels) + " -f s16le -")
      .output;
}

std::string stream_entry(const fs::path& movie, const char* stream, const char* entry) {
  std::string text = run_command("ffprobe -v error -select_streams " + std::string(stream) +
                                 " -show_entries stream=" + entry + " -of csv=p=0 " + quoted(movie))
                         .output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

// The time of a stream's first decoded frame, in seconds (stod reads the
// first line).
double first_time(const fs::path& movie, const char* stream) {
  return std::stod(run_command("ffprobe -v error -select_streams " + std::string(stream) +
                               " -show_entries "
                               "frame=best_effort_timestamp_time -of csv=p=0 " +
                               quoted(movie))
                       .output);
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The chunks of an AVI's movie list in file order: "v" for a frame
// ("00dc", "00db"), "a" for sound ("01wb").
std::string chunk_order(const fs::path& movie) {
  const Bytes bytes = read_file(movie);
  const std::string text(bytes.begin(), bytes.end());
  std::string order;
  const std::size_t list = text.find("movi");
  if (list == std::string::npos) return order;
  for (std::size_t at = list + 4; at + 8 <= text.size();) {
    const std::string id = text.substr(at, 4);
    if (id == "idx1" || id == "LIST" || id == "RIFF") break;
    order += id == "01wb" ? "a" : id.compare(0, 2, "00") == 0 ? "v" : "?";
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<std::uint8_t>(text[at + 4 + i]);
    at += 8 + size + (size & 1);
  }
  return order;
}

// An AVI keeps the clip's sound as 16-bit PCM at the clip's rate, with
// its channels (more than two mixed down to two): sample for sample the
// ffmpeg command's own decode of the clip, from the first frame's time on
// (sound before it cut, silence where it starts later), as long as the
// video within a frame, in chunks between the frames that players read.
TEST_F(ClipRenderTest, AnAviKeepsTheClipsSoundAsPcmSampleForSample) {
  const std::string video = "testsrc2=size=64x48:rate=25:duration=1.6";
  struct Case {
    const char* clip;
    const char* delay;   // the sound's input options: its start after the video's
    const char* sound;   // FFmpeg's tone and its filters
    const char* codecs;  // the ffmpeg command's arguments
    int channels;        // the AVI's
    int rate;
    const char* description;  // in the line that says what was written
  };
  const Case cases[] = {
      {"pcm.mov", "", "sine=frequency=440:duration=1.6:sample_rate=22050",
       "-c:v mpeg4 -c:a pcm_s16le", 1, 22050, "sound copied (pcm_s16le)"},
      {"aac.mp4", "", "sine=frequency=440:duration=1.6,aformat=channel_layouts=stereo",
       "-c:v libx264 -pix_fmt yuv420p -c:a aac", 2, 44100, "sound decoded to pcm_s16le"},
      {"six.mkv", "",
       "sine=frequency=330:duration=1.6:sample_rate=48000,aformat=channel_layouts=5.1",
       "-c:v mpeg4 -c:a flac", 2, 48000, "sound decoded to pcm_s16le"},
      // Opus in WebM starts 7 ms before the first frame.
      {"wide.webm", "",
       "sine=frequency=440:duration=1.6:sample_rate=48000,aformat=channel_layouts=stereo",
       "-c:v libvpx -c:a libopus", 2, 48000, "sound decoded to pcm_s16le"},
      {"late.mkv", "-itsoffset 0.2", "sine=frequency=440:duration=1.4:sample_rate=8000",
       "-c:v mpeg4 -c:a pcm_s16le", 1, 8000, "sound copied (pcm_s16le)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const fs::path clip = make_clip(c.clip, video,
                                    std::string(c.delay) + " -f lavfi -i '" + c.sound + "' " +
                                        c.codecs + " -shortest");
    const fs::path movie = folder_ / (std::string(c.clip) + ".avi");
    const CommandResult made = render(quoted(clip) + " " + quoted(movie));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find(c.description), std::string::npos) << made.output;
    EXPECT_EQ(probe(movie).frames, 40);
    EXPECT_EQ(stream_entry(movie, "a:0", "codec_name,sample_rate,channels"),
              "pcm_s16le," + std::to_string(c.rate) + "," + std::to_string(c.channels));
    const std::string samples = samples_of(movie, c.channels);
    std::string expected = samples_of(clip, c.channels);
    ASSERT_FALSE(expected.empty());
    const double lead = first_time(clip, "v:0") - first_time(clip, "a:0");
    const long skip = std::lround(lead * c.rate) * 2 * c.channels;
    expected = skip >= 0 ? expected.substr(static_cast<std::size_t>(skip))
                         : std::string(static_cast<std::size_t>(-skip), '\0') + expected;
    EXPECT_TRUE(samples == expected) << samples.size() << " bytes, not " << expected.size();
    const double seconds = static_cast<double>(samples.size()) / (2.0 * c.channels * c.rate);
    EXPECT_NEAR(seconds, 1.6, 1.0 / 25);
    // The header's own count of the sound, which players show as its length.
    EXPECT_EQ(stream_entry(movie, "a:0", "nb_frames"),
              std::to_string(samples.size() / (2 * c.channels)));
    // A chunk of sound before each frame but the first, and one after the
    // last: interleaved, not a block at either end.
    EXPECT_EQ(chunk_order(movie), "v" + repeated("av", 39) + "a");
  }
}

// A movie without sound is the one made before AVI took sound: --no-audio
// and a clip that has none give the same bytes, and no sound stream.
TEST_F(ClipRenderTest, AnAviWithoutSoundIsTheSameWhateverTheClipHeld) {
  const fs::path sounding = make_clip("sounding.mkv", "testsrc2=size=64x48:rate=25:duration=0.8",
                                      "-f lavfi -i sine=frequency=440:duration=0.8 -c:v mpeg4 "
                                      "-c:a flac -shortest");
  const fs::path silent = folder_ / "silent.mkv";
  ASSERT_EQ(run_command("ffmpeg -v error -i " + quoted(sounding) + " -map 0:v -c copy " +
                        quoted(silent))
                .status,
            0);
  const fs::path muted = folder_ / "muted.avi";
  const fs::path plain = folder_ / "plain.avi";
  ASSERT_EQ(render("--quiet --no-audio " + quoted(sounding) + " " + quoted(muted)).status, 0);
  ASSERT_EQ(render("--quiet " + quoted(silent) + " " + quoted(plain)).status, 0);
  EXPECT_EQ(stream_entry(muted, "a", "codec_name"), "");
  EXPECT_TRUE(read_file(muted) == read_file(plain));
}

// --aspect source widens the picture to the source's shape and leaves the
// mapping as it is: the 4 : 3 still is its left part, byte for byte.
TEST_F(ClipRenderTest, AspectSourceWidensTheStillAndKeepsItsLeftPart) {
  const fs::path wide = folder_ / "wide.png";
  ASSERT_EQ(write_picture_file(pattern_image(100, 50, 3), wide.c_str()), SaveOutcome::Written);
  const fs::path plain = folder_ / "plain.png";
  const fs::path widened = folder_ / "widened.png";
  ASSERT_EQ(render("--quiet --height 40 " + quoted(wide) + " " + quoted(plain)).status, 0);
  ASSERT_EQ(
      render("--quiet --height 40 --aspect source " + quoted(wide) + " " + quoted(widened)).status,
      0);
  RasterImage four_three, own;
  ASSERT_EQ(read_picture_file(four_three, plain.c_str(), 3), LoadOutcome::Loaded);
  ASSERT_EQ(read_picture_file(own, widened.c_str(), 3), LoadOutcome::Loaded);
  ASSERT_EQ(four_three.width(), 53);
  ASSERT_EQ(own.width(), 80);
  ASSERT_EQ(own.height(), 40);
  for (std::int32_t y = 0; y < 40; ++y) {
    EXPECT_TRUE(std::equal(four_three.buffer() + y * 53 * 3, four_three.buffer() + (y + 1) * 53 * 3,
                           own.buffer() + y * 80 * 3))
        << "row " << y;
  }
}

// A full disk (here the file size limit) ends a clip's movie as it ends an
// animation's: a Matroska movie keeps its whole frames and says how many,
// an MP4 cut short is removed, an AVI keeps its frames and sound with the
// header counting what reached the file; the sound going in with the
// frames changes nothing of that.
TEST_F(ClipRenderTest, AFullDiskEndsTheMovieAsAnimationsDo) {
  const fs::path clip = make_clip("sounding.mp4", "testsrc2=size=160x120:rate=25:duration=4",
                                  "-f lavfi -i sine=frequency=440:duration=4 -c:v libx264 "
                                  "-pix_fmt yuv420p -c:a aac -shortest");
  struct Case {
    const char* output;
    const char* codec;
    bool kept;
  };
  const Case cases[] = {{"full.mkv", "mjpeg", true},
                        {"full.mp4", "h264", false},
                        {"full.avi", "mjpeg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path movie = folder_ / c.output;
    const CommandResult run =
        run_command("trap '' XFSZ; ulimit -f 48; '" + kRenderer + "' --quiet --codec " + c.codec +
                    " " + quoted(clip) + " " + quoted(movie) + " 2>&1");
    EXPECT_EQ(run.status, 1) << run.output;
    // (An AVI's writer also shows its message box, there on standard error.)
    if (movie.extension() != ".avi") {
      EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
    if (!c.kept) {
      EXPECT_NE(run.output.find("was removed"), std::string::npos) << run.output;
      EXPECT_FALSE(fs::exists(movie));
      continue;
    }
    const std::size_t at = run.output.find(" holds ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const int counted = std::stoi(run.output.substr(at + 7));
    EXPECT_GT(counted, 0);
    const int decoded = probe(movie).frames;
    EXPECT_GE(decoded, counted);
    EXPECT_LE(decoded, counted + 1);
    if (movie.extension() == ".avi") {
      // The frames' sound is there, as long as the header says.
      const std::string samples = samples_of(movie, 1);
      EXPECT_GT(samples.size(), 0u);
      EXPECT_EQ(stream_entry(movie, "a:0", "nb_frames"), std::to_string(samples.size() / 2));
      EXPECT_EQ(stream_entry(movie, "v:0", "nb_frames"), std::to_string(counted));
    }
  }
}

// Every input the clip reader's fuzz target found a fault with, kept under
// fixtures/fuzz/clip: read to its end, as the fuzz target reads it, within a
// modest memory cap.
TEST_F(ClipRenderTest, EveryInputFuzzingFoundIsReadWithinItsMemory) {
  ASSERT_TRUE(load_ffmpeg());  // the libraries' own mapping is not the input's
  constexpr std::size_t kCap = std::size_t{64} << 20;
  const fs::path folder = fs::path(VASTREL_FIXTURES_DIR) / "fuzz" / "clip";
  int inputs = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    ++inputs;
    const int status = run_with_allocation_cap(kCap, [&] {
      ClipReader reader;
      reader.limit_pixels(std::int64_t{1} << 20);
      if (!reader.open(entry.path().c_str(), 1)) return 0;
      RasterImage frame;
      std::int64_t pts = 0;
      for (int n = 0; n < 16 && reader.next_frame(frame, &pts) == ClipReader::Next::Frame; ++n) {
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << "90 or -1: allocated past the cap or crashed";
  }
  EXPECT_GT(inputs, 0);
}

// A file cut to `share` of its length.
fs::path cut_copy(const fs::path& whole, const fs::path& cut, double share) {
  const std::string bytes = read_whole_file(whole);
  write_whole_file(cut, bytes.substr(0, static_cast<std::size_t>(bytes.size() * share)));
  return cut;
}

// Clips that cannot be lensed end in one line on standard error, status 1
// and no movie; a clip cut short gives a movie of the frames before the cut
// and says on standard output where it stopped; one frame is a movie too.
TEST_F(ClipRenderTest, HostileClipsEndInOneClearLine) {
  const fs::path missing = folder_ / "none.mov";
  const fs::path noise = folder_ / "noise.mp4";
  Bytes noise_bytes(3000);
  for (std::size_t i = 0; i < noise_bytes.size(); ++i) {
    noise_bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  write_file(noise, noise_bytes);
  const fs::path sound_only = make_clip("sound.m4a", "sine=frequency=440:duration=0.5", "-c:a aac");
  // A raw-video stream's header, the first frame's marker and a few bytes.
  const fs::path too_large = folder_ / "large.y4m";
  write_whole_file(too_large, "YUV4MPEG2 W8200 H4100 F25:1 C420jpeg\nFRAME\nabcdefgh");
  const fs::path just_fits = folder_ / "fits.y4m";
  write_whole_file(just_fits, "YUV4MPEG2 W8192 H4096 F25:1 C420jpeg\nFRAME\nabcdefgh");
  struct Refusal {
    const fs::path* clip;
    std::string line;
  };
  const Refusal refusals[] = {
      {&missing, "cannot open " + missing.string() + ": No such file or directory"},
      {&noise, "no reader for the extension of " + noise.string() +
                   " (.bmp .psd .jpg .JPG .png), and FFmpeg finds no movie in it"},
      {&sound_only, sound_only.string() + " has no video stream"},
      {&too_large, too_large.string() +
                       ": a clip of 8200 x 4100 pixels is refused: its frames may hold at most "
                       "33554432 pixels (8192 x 4096)"},
      {&just_fits, just_fits.string() + ": the clip has no frame"},
  };
  const fs::path movie = folder_ / "out.mp4";
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    const CommandResult result = render("--quiet " + quoted(*r.clip) + " " + quoted(movie));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "vastrel-render: " + r.line + "\n");
    EXPECT_FALSE(fs::exists(movie));
  }

  const fs::path matroska =
      make_clip("whole.mkv", "testsrc2=size=160x120:rate=25:duration=2", "-c:v mjpeg");
  const fs::path mp4 = make_clip("whole.mp4", "testsrc2=size=160x120:rate=25:duration=2",
                                 "-c:v libx264 -pix_fmt yuv420p -movflags +faststart");
  for (const fs::path* whole : {&matroska, &mp4}) {
    SCOPED_TRACE(whole->string());
    const fs::path cut = cut_copy(*whole, folder_ / ("cut" + whole->extension().string()), 0.6);
    const fs::path lensed = folder_ / "lensed_cut.mkv";
    const CommandResult result = render("--quiet " + quoted(cut) + " " + quoted(lensed));
    EXPECT_EQ(result.status, 0) << result.output;
    int frames = 0;
    double seconds = 0;
    char reason[128] = "";
    ASSERT_EQ(std::sscanf(result.output.c_str(),
                          "clip: the clip stops after frame %d (%lf s): %127[^;]; the movie holds "
                          "the %*d frames before it.\n",
                          &frames, &seconds, reason),
              3)
        << result.output;
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 50);
    EXPECT_NEAR(seconds, (frames - 1) / 25.0, 0.001);
    EXPECT_EQ(probe(lensed).frames, frames);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1);
  }

  const fs::path single = make_clip("single.mp4", "testsrc2=size=64x48:rate=25:duration=0.04",
                                    "-c:v libx264 -pix_fmt yuv420p");
  const fs::path lensed = folder_ / "single.mkv";
  const CommandResult result =
      render("--quiet --animate alpha=0:0.3 " + quoted(single) + " " + quoted(lensed));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(probe(lensed).frames, 1);
}

}  // namespace
}  // namespace vastrel

// The desktop program with a clip: the load dialog's movie filter, the
// clip's first frame as the source, and the animation button lensing every
// frame of the clip into the chosen AVI.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "app/render_job.h"
#include "formats/picture_files.h"
#include "lens/deflection.h"
#include "lens/frame_renderer.h"
#include "movie/avifile.h"
#include "movie/clip_reader.h"
#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"
#include "test_stdout.h"
#include "window/headless/headless_window_system.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
using namespace test_support;

class ClipJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::reset();
    lens_parameters = LensParameters{};
    lens_parameters.output_height = 60;
    avi_writer.frames_per_second = 30;
    progress_window = ProgressWindow{};
    avifile::testing::reset();
    ASSERT_TRUE(scratch_.ok());
    clip_ = scratch_.path() / "clip.mkv";
    const CommandResult made = run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=96x54:rate=25:duration=0.4 -c:v mjpeg " +
        quoted(clip_) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  void TearDown() override {
    avi_writer.close();
    avifile::testing::reset();
    source_image = RasterImage();
    source_clip_path.clear();
  }

  // The clip's frames as the reader decodes them.
  std::vector<RasterImage> clip_frames() {
    std::vector<RasterImage> frames;
    ClipReader reader;
    EXPECT_TRUE(reader.open(clip_.c_str()));
    RasterImage frame;
    std::int64_t pts = 0;
    while (reader.next_frame(frame, &pts) == ClipReader::Next::Frame) {
      RasterImage copy(frame.width(), frame.height(), 3);
      std::copy(frame.buffer(), frame.buffer() + frame.length(), copy.buffer());
      frames.push_back(std::move(copy));
    }
    return frames;
  }

  test_support::ScratchFolder scratch_;
  fs::path clip_;
};

// The movie filter comes after the pictures' own; a movie chosen loads its
// first frame as the source, and a picture loaded after it is a picture
// again.
TEST_F(ClipJobTest, TheLoadDialogOffersMoviesAndAClipLoadsItsFirstFrame) {
  hl::script_file_dialog(clip_.string());
  PathBuffer start;
  ASSERT_TRUE(load_picture_with_dialog(source_image, ws::kNoWindow, source_path, &start, 3));
  ASSERT_EQ(hl::file_dialog_requests().size(), 1u);
  const std::vector<ws::FileFilter>& filters = hl::file_dialog_requests()[0].filters;
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, "imagefile(*.bmp,psd,jpg,png)");
  EXPECT_EQ(filters[1].pattern, "*.mp4;*.mov;*.mkv;*.webm;*.avi;*.gif");
  const std::vector<RasterImage> frames = clip_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(samples_of(source_image), samples_of(frames[0]));
  EXPECT_EQ(std::string(source_clip_path.c_str()), clip_.string());

  const fs::path picture = scratch_.path() / "sun.png";
  ASSERT_EQ(vastrel::write_picture_file(pattern_image(40, 30, 3), picture.c_str()),
            SaveOutcome::Written);
  PathBuffer picture_path;
  ASSERT_TRUE(picture_path.assign(picture.c_str()));
  ASSERT_TRUE(load_picture(source_image, ws::kNoWindow, picture_path, 3));
  EXPECT_TRUE(source_clip_path.empty());
  EXPECT_EQ(source_image.width(), 40);
}

// The animation button with a clip loaded: one AVI frame for each frame of
// the clip, each the still of that frame (full strength, from black), at
// the clip's rate; the panel's rate is back afterwards.
TEST_F(ClipJobTest, TheAnimationOfAClipLensesEveryFrameAtTheClipsRate) {
  hl::script_file_dialog(clip_.string());
  PathBuffer start;
  ASSERT_TRUE(load_picture_with_dialog(source_image, ws::kNoWindow, source_path, &start, 3));
  const fs::path movie = scratch_.path() / "clip_lensed.avi";
  hl::script_file_dialog(movie.string());
  ws::CompressionDialogValues full_frames;
  full_frames.fourcc = 0;
  full_frames.quality = avifile::kDefaultQuality;
  hl::script_compression_dialog(true, full_frames);
  render_mode = RenderMode::Animation;
  {
    test_support::StdoutCapture out;
    ASSERT_TRUE(run_render_job());
  }
  EXPECT_TRUE(hl::message_boxes().empty());
  EXPECT_EQ(avi_writer.frames_per_second, 30);
  const std::vector<RasterImage> frames = clip_frames();
  const ProbedStream probed = probe(movie);
  EXPECT_EQ(probed.frames, static_cast<int>(frames.size()));
  EXPECT_EQ(probed.frame_rate, "25/1");
  EXPECT_EQ(probed.width, 80);
  EXPECT_EQ(probed.height, 60);
  const std::string decoded = decode_bgr(movie);
  const std::size_t frame_bytes = 80 * 60 * 3;
  ASSERT_EQ(decoded.size(), frame_bytes * frames.size());
  FrameRenderer renderer(1);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    RasterImage still(80, 60, 3);
    ASSERT_TRUE(renderer.render_frame(frames[k], nullptr, still, still_lens(lens_parameters), true,
                                      [](std::int32_t) {}));
    EXPECT_TRUE(decoded.compare(frame_bytes * k, frame_bytes, top_down(still)) == 0) << k;
  }
}

}  // namespace
}  // namespace vastrel

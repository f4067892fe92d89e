#include "app/render_job.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/picture_dialogs.h"
#include "app/program_state.h"
#include "app/progress_window.h"
#include "base/paths.h"
#include "test_commands.h"
#include "test_faults.h"
#include "test_pictures.h"
#include "test_stdout.h"
#include "formats/picture_files.h"
#include "formats/png.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "window/control_ids.h"
#include "window/headless/headless_window_system.h"

namespace vastrel {
namespace {

namespace hl = ws::headless;
// Control ids of the panel and of the progress window.
using namespace ws::ids::panel;
using namespace ws::ids::progress;

// Bytes of address space the process holds now (VmSize).
[[maybe_unused]] std::size_t address_space_in_use() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmSize: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024;
}

struct ProgressRows {
  std::vector<int> rows;
  std::vector<std::string> texts;
};

ProgressRows progress_of_one_frame(PictureProgress& progress, int height) {
  ProgressRows seen;
  for (int row = 0; row < height; ++row) {
    if (const char* text = progress.text_before_row(row)) {
      seen.rows.push_back(row);
      seen.texts.push_back(text);
    }
  }
  return seen;
}

const std::vector<std::string> kAllTexts = {
    "10%",
    "20%",
    "30%",
    "40%",
    "50% 頑張れ、半分だ",
    "60%",
    "70%",
    "80%",
    "90% もーちょい",
    "完成画像を転送中",
};

TEST(PictureProgress, TenUpdatesBeforeTheirRowsEveryFrame) {
  struct Case {
    int height;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {480, {0, 47, 95, 143, 191, 239, 287, 335, 383, 431}},
      {241, {0, 23, 47, 71, 95, 119, 143, 167, 191, 215}},
      {19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // H / 10 = 1
      {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // H / 10 = 0: one a row until the rows run out
  };
  for (const Case& c : cases) {
    PictureProgress progress(c.height);
    for (int frame = 0; frame < 2; ++frame) {
      progress.restart();
      const ProgressRows seen = progress_of_one_frame(progress, c.height);
      EXPECT_EQ(seen.rows, c.rows) << c.height;
      EXPECT_EQ(seen.texts,
                std::vector<std::string>(kAllTexts.begin(), kAllTexts.begin() + c.rows.size()))
          << c.height;
    }
  }
}

// The frames the job must make, from the scalar mapping: one accumulation
// buffer for the whole job, as the job keeps it.
class ReferenceFrames {
 public:
  ReferenceFrames(const RasterImage& source, const LensParameters& lens)
      : source_(source),
        lens_(lens),
        width_(output_width_for(lens.output_height)),
        accumulation_(static_cast<std::size_t>(width_) * lens.output_height * 3, 0.0f),
        output_(width_, lens.output_height, 3) {}

  const RasterImage& next(float strength, bool reverse_channels) {
    deflect_frame(source_, accumulation_.data(), width_, lens_.output_height,
                  FrameLens{strength, lens_.magnification, lens_.bh_x, lens_.bh_y, lens_.model,
                            lens_.distance},
                  [](std::int32_t) {});
    pack_frame(accumulation_.data(), output_, reverse_channels);
    return output_;
  }

 private:
  const RasterImage& source_;
  LensParameters lens_;
  std::int32_t width_;
  std::vector<float> accumulation_;
  RasterImage output_;
};

std::vector<std::uint8_t> bytes_of(const RasterImage& image) {
  return std::vector<std::uint8_t>(image.buffer(), image.buffer() + image.length());
}

// The texts a control of the progress dialog was given, in order.
std::vector<std::string> texts_of(const std::string& dialog, int control_id) {
  const std::string prefix =
      "set_dialog_item_text|" + dialog + "|" + std::to_string(control_id) + "|";
  std::vector<std::string> texts;
  for (const std::string& line : hl::calls_of("set_dialog_item_text")) {
    if (line.compare(0, prefix.size(), prefix) == 0) texts.push_back(line.substr(prefix.size()));
  }
  return texts;
}

std::vector<std::string> with_start(std::vector<std::string> texts) {
  texts.insert(texts.begin(), "作業開始");
  return texts;
}

std::vector<std::string> repeated(const std::vector<std::string>& texts, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), texts.begin(), texts.end());
  return all;
}

class RenderJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hl::reset();
    lens_parameters = LensParameters{};
    animation_kind = AnimationKind::GrowingLens;
    avi_writer.frames_per_second = 30;
    progress_window = ProgressWindow{};
    // A source with detail everywhere, so that a wrong mapping changes bytes.
    source_image = test_support::pattern_image(160, 120, 3);
    ASSERT_TRUE(scratch.ok());
    folder = scratch.path().string();
    source_path.assign((folder + "/sun.bmp").c_str());
    still_output_path.clear();
    avifile::testing::reset();
    avifile::testing::record_calls(&writer_calls);
  }
  void TearDown() override {
    avi_writer.close();
    avifile::testing::reset();
    source_image = RasterImage();
  }

  // Runs the job with standard output captured into `printed`.
  bool run_job(RenderMode mode) {
    render_mode = mode;
    test_support::StdoutCapture out;
    const bool result = run_render_job();
    printed = out.text();
    return result;
  }

  // The movie dialog's answer, and full frames in the codec dialog when this
  // run has not shown it yet.
  void choose_movie(const std::string& path) {
    hl::script_file_dialog(path);
    if (!avi_writer.options_chosen) {
      ws::CompressionDialogValues full_frames;
      full_frames.fourcc = 0;
      full_frames.quality = avifile::kDefaultQuality;
      hl::script_compression_dialog(true, full_frames);
    }
  }

  int writer_calls_of(const std::string& call) const {
    return static_cast<int>(std::count(writer_calls.begin(), writer_calls.end(), call));
  }

  test_support::ScratchFolder scratch;
  std::string folder;
  std::string printed;
  std::vector<std::string> writer_calls;
};

TEST_F(RenderJobTest, StillShowsItsProgressProposesTheNameAndSavesTheFrame) {
  const std::string chosen = folder + "/sun_n.png";
  std::int64_t bytes_while_saving = 0;
  std::string picture_message_while_saving;
  hl::script_file_dialog(chosen, [&] {
    bytes_while_saving = render_job_buffer_bytes();
    picture_message_while_saving =
        ws::dialog_item_text(hl::find_dialog("PROGRESSBAR"), kPictureMessage);
  });
  ASSERT_TRUE(run_job(RenderMode::Still));

  // One bar, its main message, and the ten texts after "作業開始".
  EXPECT_EQ(hl::calls_of("create_dialog"), std::vector<std::string>{"create_dialog|progressbar|0"});
  EXPECT_EQ(texts_of("PROGRESSBAR", kMainMessage), std::vector<std::string>{"画像の歪み計算中"});
  EXPECT_EQ(texts_of("PROGRESSBAR", kPictureMessage), with_start(kAllTexts));
  EXPECT_EQ(picture_message_while_saving, "完成画像を転送中");

  // The save dialog proposes the source's name with "_n".
  ASSERT_EQ(hl::file_dialog_requests().size(), 1u);
  const ws::FileDialogRequest& request = hl::file_dialog_requests()[0];
  EXPECT_EQ(request.kind, ws::FileDialogKind::Save);
  EXPECT_EQ(request.owner, ws::kNoWindow);
  EXPECT_EQ(request.title, "イメージを保存するファイルを指定");
  EXPECT_EQ(request.initial_folder, folder + "/");
  EXPECT_EQ(request.proposed_name, "sun_n.bmp");
  EXPECT_EQ(request.default_extension, "jpg");
  ASSERT_FALSE(request.filters.empty());
  EXPECT_EQ(request.filters[0].description, "JPEG(*.jpg)");
  EXPECT_EQ(std::string(source_path.c_str()), chosen);
  EXPECT_EQ(std::string(still_output_path.c_str()), chosen);

  // The state after the frame, the window closed, the buffers gone.
  EXPECT_EQ(printed, "1\n");
  EXPECT_EQ(progress_window.dialog, ws::kNoWindow);
  EXPECT_EQ(progress_window.state, ProgressWindow::Idle);
  EXPECT_EQ(hl::find_dialog("PROGRESSBAR"), ws::kNoWindow);
  EXPECT_EQ(bytes_while_saving, 640 * 480 * 3);  // the picture alone: it is its own accumulation
  EXPECT_EQ(render_job_buffer_bytes(), 0);
  EXPECT_TRUE(hl::message_boxes().empty());

  // The file holds the still at strength alpha, red, green, blue.
  ReferenceFrames reference(source_image, lens_parameters);
  const RasterImage& expected = reference.next(lens_parameters.alpha, false);
  RasterImage saved;
  std::FILE* file = std::fopen(chosen.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(read_png(saved, file));
  std::fclose(file);
  EXPECT_EQ(saved.width(), 640);
  EXPECT_EQ(saved.height(), 480);
  EXPECT_EQ(bytes_of(saved), bytes_of(expected));
}

TEST_F(RenderJobTest, StillRendersOneFrameWhateverTheFrameRateAndDuration) {
  avi_writer.frames_per_second = 15;
  lens_parameters.duration_seconds = 10.0f;
  lens_parameters.output_height = 240;
  ASSERT_TRUE(run_job(RenderMode::Still));
  EXPECT_EQ(printed, "1\n");
  EXPECT_EQ(texts_of("PROGRESSBAR", kPictureMessage), with_start(kAllTexts));
  EXPECT_EQ(hl::calls_of("file_dialog").size(), 1u);
}

TEST_F(RenderJobTest, WithNoPictureLoadedTheStillIsBlackAndOfferedAllTheSame) {
  source_image = RasterImage();
  lens_parameters.output_height = 240;
  const std::string chosen = folder + "/black.bmp";
  hl::script_file_dialog(chosen);
  ASSERT_TRUE(run_job(RenderMode::Still));
  RasterImage saved;
  ASSERT_EQ(read_picture_file(saved, chosen.c_str(), 3), LoadOutcome::Loaded);
  EXPECT_EQ(saved.width(), 320);
  EXPECT_EQ(bytes_of(saved), std::vector<std::uint8_t>(320 * 240 * 3, 0));
}

TEST_F(RenderJobTest, CancelledSavesKeepProposingAnotherSuffix) {
  // Unscripted, the headless save dialog is cancelled; the job ends normally.
  for (const char* proposed : {"sun_n.bmp", "sun_n_n.bmp", "sun_n_n_n.bmp"}) {
    ASSERT_TRUE(run_job(RenderMode::Still));
    EXPECT_EQ(hl::file_dialog_requests().back().proposed_name, proposed);
  }
  EXPECT_EQ(std::string(source_path.c_str()), folder + "/sun_n_n_n.bmp");
  EXPECT_TRUE(still_output_path.empty());
  EXPECT_EQ(render_job_buffer_bytes(), 0);
}

TEST_F(RenderJobTest, ProgressCancelledDuringTheSaveLeavesNothingToClose) {
  ws::set_focus(77);
  hl::script_file_dialog(std::nullopt,
                         [] { hl::click(hl::find_dialog("PROGRESSBAR"), ws::IDCANCEL); });
  ASSERT_TRUE(run_job(RenderMode::Still));
  // The state printed is Idle; close found no dialog and moved no focus.
  EXPECT_EQ(printed, "0\n");
  EXPECT_EQ(progress_window.dialog, ws::kNoWindow);
  const std::vector<std::string> focus_calls = hl::calls_of("set_focus");
  ASSERT_FALSE(focus_calls.empty());
  EXPECT_EQ(focus_calls.back(), "set_focus|PROGRESSBAR");  // from bring_to_front only
}

TEST_F(RenderJobTest, AnOutputSizeBeyondAPictureIsRefusedBeforeAnythingElse) {
  for (const std::int32_t height : {0, -480, 100000}) {
    TearDown();
    SetUp();
    lens_parameters.output_height = height;
    EXPECT_FALSE(run_job(RenderMode::Animation)) << height;
    ASSERT_EQ(hl::message_boxes().size(), 1u) << height;
    EXPECT_NE(hl::message_boxes()[0].text.find(std::to_string(height)), std::string::npos);
    EXPECT_TRUE(hl::file_dialog_requests().empty()) << height;
    EXPECT_EQ(hl::dialog_count(), 0) << height;
    EXPECT_EQ(std::string(source_path.c_str()), folder + "/sun.bmp");
    EXPECT_EQ(printed, "");
  }
}

TEST_F(RenderJobTest, MovieDialogCancelledEndsSilentlyBeforeAnyWindow) {
  ASSERT_FALSE(run_job(RenderMode::Animation));
  ASSERT_EQ(hl::file_dialog_requests().size(), 1u);
  const ws::FileDialogRequest& request = hl::file_dialog_requests()[0];
  EXPECT_EQ(request.kind, ws::FileDialogKind::Save);
  EXPECT_EQ(request.title, "ファイル名を指定");
  EXPECT_EQ(request.proposed_name, "sun.avi");
  EXPECT_EQ(request.default_extension, "");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].pattern, "*.avi");
  EXPECT_EQ(std::string(source_path.c_str()), folder + "/sun.avi");
  EXPECT_EQ(hl::dialog_count(), 0);
  EXPECT_TRUE(hl::message_boxes().empty());
  EXPECT_TRUE(hl::compression_dialogs().empty());
  EXPECT_FALSE(avi_writer.is_open);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(render_job_buffer_bytes(), 0);
}

TEST_F(RenderJobTest, PanelGreysItsButtonsWhileTheJobRunsAndEnablesThemAfter) {
  const ws::Window panel = ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
  std::vector<bool> enabled_during;
  RenderMode mode_during = RenderMode::Still;
  const auto look = [&] {
    for (int id : {kStillButton, kAnimationButton, kLoadButton}) {
      enabled_during.push_back(ws::is_window_enabled(ws::dialog_item(panel, id)));
    }
    mode_during = render_mode;
  };
  // A still whose save is cancelled, then an animation whose movie dialog is
  // cancelled: the buttons come back after either.
  hl::script_file_dialog(std::nullopt, look);
  hl::script_file_dialog(std::nullopt, look);
  {
    test_support::StdoutCapture quiet;
    hl::click(panel, kStillButton);
    EXPECT_EQ(mode_during, RenderMode::Still);
    hl::click(panel, kAnimationButton);
    EXPECT_EQ(mode_during, RenderMode::Animation);
  }
  EXPECT_EQ(enabled_during, std::vector<bool>(6, false));
  for (int id : {kStillButton, kAnimationButton, kLoadButton}) {
    EXPECT_TRUE(ws::is_window_enabled(ws::dialog_item(panel, id))) << id;
  }
  // A greyed button ignores clicks: a click from inside the job starts none.
  hl::script_file_dialog(std::nullopt, [&] { hl::click(panel, kStillButton); });
  test_support::StdoutCapture out;
  hl::click(panel, kStillButton);
  EXPECT_EQ(out.text(), "1\n");
  EXPECT_EQ(hl::calls_of("create_dialog").size(), 3u);  // the panel and two still jobs
}

std::vector<std::string> frame_texts(int frame_count) {
  std::vector<std::string> texts;
  for (int n = 1; n <= frame_count; ++n) {
    texts.push_back("フレーム" + std::to_string(n) + "/" + std::to_string(frame_count) + "製作中");
  }
  return texts;
}

TEST_F(RenderJobTest, AnimationAtTheDefaultsWritesNinetyGrowingFrames) {
  lens_parameters.output_height = 240;  // keeps the movie small
  const std::string movie = folder + "/orbit.avi";
  choose_movie(movie);
  ASSERT_TRUE(run_job(RenderMode::Animation));
  EXPECT_EQ(std::string(source_path.c_str()), movie);

  // Two bars: the frame bar over the 90 frames, the picture bar reset once
  // and stepped ten times a frame.
  EXPECT_EQ(hl::calls_of("create_dialog"),
            std::vector<std::string>{"create_dialog|progressbar2|0"});
  EXPECT_EQ(texts_of("PROGRESSBAR2", kMainMessage),
            std::vector<std::string>{"アニメーション製作中"});
  EXPECT_EQ(texts_of("PROGRESSBAR2", kFrameMessage), with_start(frame_texts(90)));
  EXPECT_EQ(texts_of("PROGRESSBAR2", kPictureMessage), with_start(repeated(kAllTexts, 90)));
  const std::vector<std::string> bar_setup = {
      "send_message|PROGRESSBAR2:1004|1025|0|" + std::to_string(90 << 16),
      "send_message|PROGRESSBAR2:1004|1028|1|0",
  };
  for (const std::string& call : bar_setup) {
    EXPECT_EQ(std::count(hl::calls().begin(), hl::calls().end(), call), 1) << call;
  }
  EXPECT_EQ(hl::calls_of("send_message|PROGRESSBAR2:1002|1026").size(), 1u);  // PBM_SETPOS
  EXPECT_EQ(hl::calls_of("show_window").size(), 2u + 90u);  // open, reset, each frame
  EXPECT_TRUE(hl::message_boxes().empty());

  // The writer: one movie, 90 frames in order, released once at the end.
  std::vector<std::string> writes;
  for (const std::string& call : writer_calls) {
    if (call.rfind("stream_write|", 0) == 0) writes.push_back(call);
  }
  ASSERT_EQ(writes.size(), 90u);
  EXPECT_EQ(writes.front(), "stream_write|0");
  EXPECT_EQ(writes.back(), "stream_write|89");
  EXPECT_EQ(writer_calls_of("file_open"), 1);
  EXPECT_EQ(writer_calls_of("file_exit"), 1);
  EXPECT_EQ(writer_calls.back(), "file_exit");
  EXPECT_FALSE(avi_writer.is_open);
  EXPECT_EQ(avi_writer.frame_index, 90);

  std::string states;
  for (int n = 0; n < 90; ++n) states += "1\n";
  EXPECT_EQ(printed, states);
  EXPECT_EQ(render_job_buffer_bytes(), 0);
  EXPECT_EQ(progress_window.dialog, ws::kNoWindow);

  // Every frame decodes to the lens at n × alpha / 90, blue-green-red, one
  // accumulation buffer for the whole movie.
  const test_support::ProbedStream probed = test_support::probe(movie);
  EXPECT_EQ(probed.frames, 90);
  EXPECT_EQ(probed.frame_rate, "30/1");
  EXPECT_EQ(probed.width, 320);
  EXPECT_EQ(probed.height, 240);
  const std::string decoded = test_support::decode_bgr(movie);
  ReferenceFrames reference(source_image, lens_parameters);
  const std::size_t frame_bytes = 320 * 240 * 3;
  ASSERT_EQ(decoded.size(), frame_bytes * 90);
  for (int n = 1; n <= 90; ++n) {
    const float strength = animation_strength(n, lens_parameters.alpha, 30, 3.0f);
    EXPECT_EQ(strength, static_cast<float>(static_cast<double>(n) * 0.2f / 90.0));
    const std::string expected = test_support::top_down(reference.next(strength, true));
    ASSERT_TRUE(decoded.compare(frame_bytes * (n - 1), frame_bytes, expected) == 0) << n;
  }
}

// The panel's ＢＨ出現 / ＢＨ通過 buttons. Neither chosen, or ＢＨ出現: the
// growing lens, call for call and byte for byte. ＢＨ通過: the lens at full
// strength passing along BH Y, the frames vastrel-render makes with
// --animate bh-x=FROM:TO and the numbers the README gives for these settings.
TEST_F(RenderJobTest, TheLensMotionButtonsChooseTheGrowingOrThePassingLens) {
  const ws::Window panel = ws::create_dialog("MAINCTRL", ws::kNoWindow, control_panel_procedure, 0);
  lens_parameters.output_height = 60;
  lens_parameters.alpha = 0.3f;
  lens_parameters.magnification = 0.5f;
  lens_parameters.bh_y = 0.3f;
  lens_parameters.duration_seconds = 0.4f;  // 15 × 0.4f: six frames
  avi_writer.frames_per_second = 15;
  const std::string movie = folder + "/motion.avi";
  struct Run {
    std::vector<std::string> calls, writer_calls;
    std::string frames;
  };
  const auto run_movie = [&]() {
    std::filesystem::remove(movie);
    avi_writer.options_chosen = false;  // each run shows the codec dialog
    choose_movie(movie);
    hl::clear_calls();
    writer_calls.clear();
    EXPECT_TRUE(run_job(RenderMode::Animation));
    return Run{hl::calls(), writer_calls, test_support::decode_bgr(movie)};
  };
  const std::size_t frame_bytes = 80 * 60 * 3;

  const Run unselected = run_movie();
  ReferenceFrames reference(source_image, lens_parameters);
  ASSERT_EQ(unselected.frames.size(), frame_bytes * 6);
  for (int n = 1; n <= 6; ++n) {
    const std::string expected = test_support::top_down(
        reference.next(animation_strength(n, 0.3f, 15, 0.4f), /*reverse_channels=*/true));
    EXPECT_TRUE(unselected.frames.compare(frame_bytes * (n - 1), frame_bytes, expected) == 0) << n;
  }
  hl::click(panel, kAppearRadio);
  const Run appear = run_movie();
  EXPECT_EQ(appear.calls, unselected.calls);
  EXPECT_EQ(appear.writer_calls, unselected.writer_calls);
  EXPECT_TRUE(appear.frames == unselected.frames);

  hl::click(panel, kPassRadio);
  const Run passing = run_movie();
  ASSERT_EQ(passing.frames.size(), frame_bytes * 6);
  const std::string cli_source = folder + "/cli_source.bmp";
  const std::string cli_movie = folder + "/cli.avi";
  ASSERT_EQ(write_picture_file(source_image, cli_source.c_str()), SaveOutcome::Written);
  const test_support::CommandResult cli = test_support::run_command(
      std::string("'") + VASTREL_RENDER_PROGRAM +
      "' --animation --quiet --codec raw --fps 15 --duration 0.4 --height 60 --alpha 0.3 "
      "--magnification 0.5 --bh-y 0.3 --animate bh-x=-0.933:2.3336666 '" +
      cli_source + "' '" + cli_movie + "' 2>&1");
  ASSERT_EQ(cli.status, 0) << cli.output;
  EXPECT_TRUE(passing.frames == test_support::decode_bgr(cli_movie));
  // Not the growing lens, and moving: no two frames alike.
  EXPECT_FALSE(passing.frames.compare(0, frame_bytes, unselected.frames, 0, frame_bytes) == 0);
  for (int n = 1; n < 6; ++n) {
    EXPECT_FALSE(passing.frames.compare(frame_bytes * (n - 1), frame_bytes, passing.frames,
                                        frame_bytes * n, frame_bytes) == 0)
        << n;
  }
  // ＢＨ出現 again: the growing lens again.
  hl::click(panel, kAppearRadio);
  EXPECT_TRUE(run_movie().frames == unselected.frames);
}

TEST_F(RenderJobTest, FrameCountFollowsTheRateAndTheSinglePrecisionDuration) {
  struct Case {
    int fps;
    float duration;
    int frames;
  };
  // 15 × 0.1 is just above 1.5: one frame. The float nearest 0.7 times 30
  // lies just below 21: twenty frames.
  const Case cases[] = {{15, 0.1f, 1}, {30, 0.7f, 20}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    lens_parameters.output_height = 240;
    lens_parameters.duration_seconds = c.duration;
    avi_writer.frames_per_second = c.fps;
    choose_movie(folder + "/short.avi");
    ASSERT_TRUE(run_job(RenderMode::Animation));
    EXPECT_EQ(texts_of("PROGRESSBAR2", kFrameMessage), with_start(frame_texts(c.frames)))
        << c.frames;
    EXPECT_EQ(test_support::probe(folder + "/short.avi").frames, c.frames);
  }
}

TEST_F(RenderJobTest, MovieThatCannotBeOpenedIsReportedTwiceAndNothingRuns) {
  choose_movie("/proc/no-such-folder/movie.avi");
  ASSERT_FALSE(run_job(RenderMode::Animation));
  ASSERT_EQ(hl::message_boxes().size(), 2u);
  // The writer's, with the system's reason after it.
  EXPECT_EQ(hl::message_boxes()[0].text,
            "保存するファイルが開けませんでしたわ\n(No such file or directory)");
  EXPECT_EQ(hl::message_boxes()[1].text, "aviファイルを開くのに失敗しましたわ");
  EXPECT_EQ(hl::message_boxes()[1].caption, "こまりましたわ");
  EXPECT_EQ(hl::message_boxes()[1].owner, ws::kNoWindow);
  EXPECT_EQ(hl::message_boxes()[1].buttons, ws::MB_OK);
  EXPECT_EQ(hl::dialog_count(), 0);
  EXPECT_FALSE(avi_writer.is_open);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(render_job_buffer_bytes(), 0);
  EXPECT_EQ(std::string(source_path.c_str()), "/proc/no-such-folder/movie.avi");
}

TEST_F(RenderJobTest, AFailedFrameWriteStopsTheJobAndClosesEverythingOnce) {
  lens_parameters.output_height = 240;
  const std::string movie = folder + "/broken.avi";
  choose_movie(movie);
  avifile::testing::fail_call(avifile::testing::Call::StreamWrite, avifile::AVIERR_FILEWRITE, 2);
  ASSERT_FALSE(run_job(RenderMode::Animation));

  // The writer's box, then the job's, in that order.
  ASSERT_EQ(hl::message_boxes().size(), 2u);
  // The two frames before the failed one stay in the new file.
  EXPECT_EQ(hl::message_boxes()[0].text,
            "ストリームの書き込みに失敗しましたわ\nファイルには 2 フレームが入っていますわ");
  EXPECT_EQ(hl::message_boxes()[1].text, "writeAVIに失敗しましたわ");
  EXPECT_EQ(hl::message_boxes()[1].caption, "こまりましたわ");
  EXPECT_EQ(hl::message_boxes()[1].owner, ws::kNoWindow);
  // Two frames went in; the third failed and no fourth was computed.
  EXPECT_EQ(printed, "1\n1\n");
  const std::vector<std::string> all_frames = frame_texts(90);
  EXPECT_EQ(texts_of("PROGRESSBAR2", kFrameMessage),
            with_start(std::vector<std::string>(all_frames.begin(), all_frames.begin() + 3)));
  EXPECT_EQ(writer_calls_of("file_release"), 1);
  EXPECT_EQ(writer_calls_of("file_exit"), 1);
  EXPECT_EQ(avifile::testing::live_objects(), 0);
  EXPECT_FALSE(avi_writer.is_open);
  EXPECT_EQ(hl::find_dialog("PROGRESSBAR2"), ws::kNoWindow);
  EXPECT_EQ(progress_window.state, ProgressWindow::Idle);
  EXPECT_EQ(render_job_buffer_bytes(), 0);
  EXPECT_EQ(test_support::probe(movie).frames, 2);
}

TEST_F(RenderJobTest, AnimationReadsTheFrameRateAtEveryFrame) {
  // The rate halved while frame 1 is under way leaves 45 frames of the 90
  // counted at the start, the count shown unchanged.
  lens_parameters.output_height = 240;
  const std::string movie = folder + "/halved.avi";
  choose_movie(movie);
  hl::observe_calls([](const std::string& line) {
    if (line == "set_dialog_item_text|PROGRESSBAR2|1005|フレーム1/90製作中") {
      avi_writer.frames_per_second = 15;
    }
  });
  ASSERT_TRUE(run_job(RenderMode::Animation));
  const std::vector<std::string> all_frames = frame_texts(90);
  EXPECT_EQ(texts_of("PROGRESSBAR2", kFrameMessage),
            with_start(std::vector<std::string>(all_frames.begin(), all_frames.begin() + 45)));
  EXPECT_EQ(avi_writer.frame_index, 45);
  EXPECT_EQ(test_support::probe(movie).frames, 45);
}

// What a watcher of the job saw, in order.
struct WatchedFrame {
  std::vector<std::uint8_t> bytes;
  bool blue_first;
  float strength;
  std::int64_t buffer_bytes_held;
};
std::vector<WatchedFrame> watched_frames;
std::vector<std::int64_t> buffer_bytes_at_end;  // one entry per job_ended
std::string watched_events;                     // s, f, F, e in the order told

void watch_start() { watched_events += "s"; }
void watch_frame(const RasterImage& frame, bool blue_first, const FrameLens& lens) {
  watched_events += "f";
  watched_frames.push_back({bytes_of(frame), blue_first, lens.strength, render_job_buffer_bytes()});
}
void watch_finished() { watched_events += "F"; }
void watch_end() {
  watched_events += "e";
  buffer_bytes_at_end.push_back(render_job_buffer_bytes());
}

TEST_F(RenderJobTest, AWatcherSeesTheStartEveryFrameAsMadeAndTheEndOnEveryWayOut) {
  RenderJobWatcher watcher;
  watcher.job_started = watch_start;
  watcher.frame_computed = watch_frame;
  watcher.frame_finished = watch_finished;
  watcher.job_ended = watch_end;
  set_render_job_watcher(watcher);
  lens_parameters.output_height = 240;
  const std::int64_t held = 320 * 240 * 3;  // the job's picture, held until its end

  // A still: one frame, red-green-blue, the bytes it then saves.
  watched_frames.clear();
  buffer_bytes_at_end.clear();
  watched_events.clear();
  const std::string still = folder + "/watched.bmp";
  hl::script_file_dialog(still);
  ASSERT_TRUE(run_job(RenderMode::Still));
  ASSERT_EQ(watched_frames.size(), 1u);
  EXPECT_FALSE(watched_frames[0].blue_first);
  EXPECT_EQ(watched_frames[0].strength, lens_parameters.alpha);
  EXPECT_EQ(watched_frames[0].buffer_bytes_held, held);
  RasterImage saved;
  ASSERT_EQ(read_picture_file(saved, still.c_str(), 3), LoadOutcome::Loaded);
  EXPECT_TRUE(watched_frames[0].bytes == bytes_of(saved));
  EXPECT_EQ(buffer_bytes_at_end, std::vector<std::int64_t>{0});
  EXPECT_EQ(watched_events, "sfFe");

  // An animation of three frames: each blue-green-red as written, at its
  // own strength.
  watched_frames.clear();
  buffer_bytes_at_end.clear();
  watched_events.clear();
  avi_writer.frames_per_second = 15;
  lens_parameters.duration_seconds = 0.2f;
  choose_movie(folder + "/watched.avi");
  ASSERT_TRUE(run_job(RenderMode::Animation));
  ASSERT_EQ(watched_frames.size(), 3u);
  ReferenceFrames reference(source_image, lens_parameters);
  for (int n = 1; n <= 3; ++n) {
    const WatchedFrame& frame = watched_frames[n - 1];
    const float strength = animation_strength(n, lens_parameters.alpha, 15, 0.2f);
    EXPECT_TRUE(frame.blue_first) << n;
    EXPECT_EQ(frame.strength, strength) << n;
    EXPECT_TRUE(frame.bytes == bytes_of(reference.next(strength, true))) << n;
  }
  EXPECT_EQ(buffer_bytes_at_end, std::vector<std::int64_t>{0});
  EXPECT_EQ(watched_events, "sfFfFfFe");

  // A movie dialog cancelled: no frame, and the end all the same.
  watched_frames.clear();
  buffer_bytes_at_end.clear();
  watched_events.clear();
  hl::script_file_dialog(std::nullopt);
  EXPECT_FALSE(run_job(RenderMode::Animation));
  EXPECT_TRUE(watched_frames.empty());
  EXPECT_EQ(buffer_bytes_at_end, std::vector<std::int64_t>{0});
  EXPECT_EQ(watched_events, "se");

  set_render_job_watcher(RenderJobWatcher{});
}

// The model and distance chosen in the preview's menu reach the still and
// every frame of the movie, as the scalar mapping makes them.
TEST_F(RenderJobTest, TheLensModelAndDistanceReachTheStillAndEveryFrame) {
  RenderJobWatcher watcher;
  watcher.frame_computed = watch_frame;
  set_render_job_watcher(watcher);
  lens_parameters.output_height = 120;
  lens_parameters.alpha = 0.3f;
  struct Case {
    LensModel model;
    float distance;
  };
  for (const Case& c :
       {Case{LensModel::PointMass, kDefaultDistance}, Case{LensModel::Schwarzschild, 6.0f},
        Case{LensModel::Schwarzschild, 1000.0f}}) {
    SCOPED_TRACE(lens_model_row(c.model).name + std::string(" ") + std::to_string(c.distance));
    lens_parameters.model = c.model;
    lens_parameters.distance = c.distance;
    watched_frames.clear();
    hl::script_file_dialog(folder + "/model.bmp");
    ASSERT_TRUE(run_job(RenderMode::Still));
    ASSERT_EQ(watched_frames.size(), 1u);
    EXPECT_TRUE(watched_frames[0].bytes == bytes_of(ReferenceFrames(source_image, lens_parameters)
                                                        .next(lens_parameters.alpha, false)));

    watched_frames.clear();
    avi_writer.frames_per_second = 15;
    lens_parameters.duration_seconds = 0.2f;
    choose_movie(folder + "/model.avi");
    ASSERT_TRUE(run_job(RenderMode::Animation));
    ASSERT_EQ(watched_frames.size(), 3u);
    ReferenceFrames reference(source_image, lens_parameters);
    for (int n = 1; n <= 3; ++n) {
      const float strength = animation_strength(n, lens_parameters.alpha, 15, 0.2f);
      EXPECT_TRUE(watched_frames[n - 1].bytes == bytes_of(reference.next(strength, true))) << n;
    }
  }
  set_render_job_watcher(RenderJobWatcher{});
}

// The panel's exit answered yes between two frames of a movie (where the
// program takes the input given during a job): the program ends with status
// 0 after that frame, as a signal would end it. A new movie keeps the frames
// made; a movie that would replace a file leaves the old file as it was.
TEST_F(RenderJobTest, ExitBetweenFramesEndsTheProgramAsASignalWould) {
  struct Case {
    const char* name;
    bool replaces;
  };
  for (const Case& c : {Case{"new", false}, Case{"replacing", true}}) {
    SCOPED_TRACE(c.name);
    const std::string movie = folder + "/" + c.name + ".avi";
    if (c.replaces) test_support::write_whole_file(movie, "the old movie");
    const auto ended_in_child = [&] {
      static ws::Window panel;
      panel = ws::create_dialog("mainctrl", ws::kNoWindow, control_panel_procedure, 0);
      static int frames_finished;
      frames_finished = 0;
      RenderJobWatcher watcher;
      watcher.frame_finished = [] {
        if (++frames_finished != 2) return;
        hl::script_message_box(ws::IDYES);
        hl::click(panel, kExitButton);
      };
      set_render_job_watcher(watcher);
      lens_parameters.output_height = 240;
      choose_movie(movie);
      render_mode = RenderMode::Animation;
      run_render_job();
      std::_Exit(3);  // the job went on to its end
    };
    EXPECT_EXIT(ended_in_child(), ::testing::ExitedWithCode(0), "");
    if (c.replaces) {
      EXPECT_EQ(test_support::read_whole_file(movie), "the old movie");
    } else {
      EXPECT_EQ(test_support::probe(movie).frames, 2);
    }
    std::filesystem::remove(movie);
  }
}

#ifndef VASTREL_TEST_ASAN
// The address-space limit of a child process stands for a machine without
// the memory: the output buffers fit, the renderer's texel table of the
// 4000 x 4000 source (64 MB) does not. The job refuses the size in its box
// and returns; nothing ends the program. The child is a fresh run of this
// test alone ("threadsafe" style), so that no memory freed by earlier tests
// is left inside the limit.
TEST_F(RenderJobTest, ATableThatCannotBeHadGivesTheRefusalBox) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  lens_parameters.output_height = 240;
  source_image = RasterImage(4000, 4000, 3);
  const auto refused_in_child = [&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + (24u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);

    render_mode = RenderMode::Still;
    const bool finished = run_render_job();
    const bool refused =
        hl::message_boxes().size() == 1 &&
        hl::message_boxes()[0].text == "出力画像サイズ 320 × 240 の画像は作れませんわ" &&
        hl::message_boxes()[0].caption == "こまりましたわ";
    const bool saved = !hl::file_dialog_requests().empty();
    std::_Exit(!finished && refused && !saved && render_job_buffer_bytes() == 0 &&
                       hl::find_dialog("PROGRESSBAR") == ws::kNoWindow
                   ? 0
                   : 1);
  };
  EXPECT_EXIT(refused_in_child(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

}  // namespace
}  // namespace vastrel

/*
 * Drives AviWriter against a recording AVI layer and a headless window system, so that library
 * calls, message boxes and options dialogs can be counted and compared. Tests let a movie through
 * whole, make one call fail, or stop halfway, and then check that the handles are null and that no
 * library init or object is left open. A writer can be closed, open, or broken after a failed
 * write: then its handles are already released while is_open stays true until close(). Finished
 * movies are read back from disk with a probe or byte by byte. Setting options_chosen beforehand
 * keeps the options dialog out of tests that are not about it.
 */
#include "app/program_state.h"
#include "movie/avi_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "movie/avifile.h"
#include "window/headless/headless_window_system.h"

#include "test_commands.h"
#include "test_files.h"
#include "test_pictures.h"

namespace vastrel {
namespace {

using avifile::testing::Call;
using test_support::pattern_frame;
using test_support::probe;
using test_support::scratch_folder;
namespace headless = ws::headless;

// Caption for failures up to the raw stream: the file does not open, the stream is not made, or
// the sound format is refused.
constexpr const char* kTrouble = "こまりましたわ";
// Caption for failures from the compressed stream onwards, including writes.
constexpr const char* kSerious = "たいへんですわ";

// A fourcc of 0 selects full uncompressed frames; other values name a compressor.
ws::CompressionDialogValues codec_values(std::uint32_t fourcc) {
  ws::CompressionDialogValues values;
  values.fourcc = fourcc;
  values.quality = avifile::kDefaultQuality;
  return values;
}

class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::reset();
    avifile::testing::reset();
    avifile::testing::record_calls(&calls_);
    // The file is named after the running test, so no two tests of this fixture share a movie.
    movie_ =
        scratch_folder() /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".avi");
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave its writer open. Closing it first means that
    // the counts below show real leaks and not merely an unfinished test.
    writer_.close();
    avifile::testing::reset();
    EXPECT_EQ(avifile::testing::open_inits(), 0);
    EXPECT_EQ(avifile::testing::live_objects(), 0);
    // Removing a file that does not exist is no error, so tests that leave no movie pass through
    // here too.
    std::filesystem::remove(movie_);
  }
  // The calls from the first release on.
  std::vector<std::string> calls_from(const std::string& first) const {
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i] == first) return {calls_.begin() + static_cast<long>(i), calls_.end()};
    }
    return {};
  }
  // Matches whole entries, so a call recorded with an argument has to be given with it, as in
  // "stream_release|compressed".
  int count_of(const std::string& call) const {
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  // Does not look at is_open: a broken writer has released everything as well and would pass.
  // Tests check that flag themselves.
  void expect_closed() const {
    EXPECT_EQ(writer_.avi_file, nullptr);
    EXPECT_EQ(writer_.raw_stream, nullptr);
    EXPECT_EQ(writer_.compressed_stream, nullptr);
    EXPECT_EQ(avifile::testing::open_inits(), 0);
    EXPECT_EQ(avifile::testing::live_objects(), 0);
  }

  AviWriter writer_;
  std::vector<std::string> calls_;
  std::filesystem::path movie_;
  // A row is 64 × 3 = 192 bytes, already a multiple of 4, so the frame has no padding between its
  // rows.
  RasterImage frame_ = pattern_frame(64, 48, 0);
};

TEST_F(AviWriterTest, StartsClosedWithItsInitialValues) {
  EXPECT_EQ(writer_.open_mode, 0x1021u);
  EXPECT_EQ(writer_.frames_per_second, 30);
  EXPECT_EQ(writer_.frame_index, 0);
  EXPECT_EQ(writer_.frame_bytes, 0);
  EXPECT_FALSE(writer_.is_open);
  EXPECT_FALSE(writer_.options_chosen);
  EXPECT_EQ(writer_.compress_options.fccHandler, 0u);
  EXPECT_EQ(writer_.compress_options.lpParms, nullptr);
  expect_closed();
}

TEST_F(AviWriterTest, ACompleteMovieMakesEveryCallOnceInOrderAndShowsNothing) {
  // The dialog's answer is scripted before open(), which shows the dialog because options_chosen
  // is still false.
  headless::script_compression_dialog(true, codec_values(0));
  ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
  EXPECT_TRUE(writer_.is_open);
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(writer_.write_frame(pattern_frame(64, 48, k).buffer()));
    // The index moves on only after a successful write, so it is both the number of frames written
    // and the position of the next one.
    EXPECT_EQ(writer_.frame_index, k + 1);
  }
  writer_.close();
  EXPECT_FALSE(writer_.is_open);
  // The number after stream_write is the frame's position, from 0. On closing, both streams go
  // before the file that holds them, the raw one first, and file_exit comes last to balance
  // file_init.
  const std::vector<std::string> expected = {"file_init",
                                             "file_open",
                                             "file_create_stream",
                                             "save_options",
                                             "make_compressed_stream",
                                             "stream_set_format",
                                             "stream_write|0",
                                             "stream_write|1",
                                             "stream_write|2",
                                             "stream_release|raw",
                                             "stream_release|compressed",
                                             "file_release",
                                             "file_exit"};
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(headless::message_boxes().empty());
  expect_closed();
  EXPECT_EQ(probe(movie_).frames, 3);
}

// Each failing call: its message and caption, what is released in which
// order, one file_exit, and a Closed writer.
TEST_F(AviWriterTest, EachFailingCallShowsItsMessageAndReleasesInOrder) {
  struct Row {
    Call call;
    // How many calls of this kind succeed before one fails. With 2, the writes at positions 0 and
    // 1 go through and the one at 2 fails.
    int skip;
    const char* text;
    const char* caption;
    std::vector<std::string> tail;  // calls from the failing one on
  };
  const Row rows[] = {
      {Call::FileOpen,
       0,
       "保存するファイルが開けませんでしたわ",
       kTrouble,
       {"file_open", "file_exit"}},
      {Call::FileCreateStream,
       0,
       "編集用ストリームが作られませんでしたわ",
       kTrouble,
       {"file_create_stream", "file_release", "file_exit"}},
      {Call::MakeCompressedStream,
       0,
       "圧縮ストリームの作成に失敗しました",
       kSerious,
       {"make_compressed_stream", "stream_release|raw", "file_release", "file_exit"}},
      {Call::StreamSetFormat,
       0,
       "ストリームのフォーマットを設定するのに失敗しましたわ。",
       kSerious,
       {"stream_set_format", "stream_release|raw", "stream_release|compressed", "file_release",
        "file_exit"}},
      {Call::StreamWrite,
       2,
       "ストリームの書き込みに失敗しましたわ\nファイルには 2 フレームが入っていますわ",
       kSerious,
       {"stream_write|2", "stream_release|raw", "stream_release|compressed", "file_release",
        "file_exit"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    headless::reset();
    calls_.clear();
    // Each row has its own writer, so a broken state cannot carry over into the next row.
    AviWriter writer;
    writer.options_chosen = true;
    avifile::testing::fail_call(row.call, avifile::AVIERR_FILEWRITE, row.skip);
    bool opened = writer.open(movie_.c_str(), frame_);
    // A failing write is the only row in which open() itself succeeds.
    EXPECT_EQ(opened, row.call == Call::StreamWrite);
    bool wrote = true;
    // Up to five writes are tried, but the loop ends at the first failure, so that a single
    // message is expected.
    for (int k = 0; opened && wrote && k < 5; ++k) wrote = writer.write_frame(frame_.buffer());
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    const auto& box = headless::message_boxes()[0];
    EXPECT_EQ(box.text, row.text);
    EXPECT_EQ(box.caption, row.caption);
    EXPECT_EQ(box.owner, ws::kNoWindow);
    EXPECT_EQ(box.buttons, ws::MB_OK);
    const std::string failing = row.tail.front();
    std::vector<std::string> tail;
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      // Keeps everything from the failing call to the end. The comparison thus covers the
      // releases, their order, and that nothing else follows them.
      if (calls_[i] == failing) tail.assign(calls_.begin() + static_cast<long>(i), calls_.end());
    }
    EXPECT_EQ(tail, row.tail);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "file_exit"), 1);
    EXPECT_EQ(writer.avi_file, nullptr);
    EXPECT_EQ(writer.raw_stream, nullptr);
    EXPECT_EQ(writer.compressed_stream, nullptr);
    EXPECT_EQ(avifile::testing::open_inits(), 0);
    EXPECT_EQ(avifile::testing::live_objects(), 0);
    if (row.call == Call::StreamWrite) {
      // Broken: the failed write did not count; the two before it stay
      // playable in the file.
      EXPECT_TRUE(writer.is_open);
      EXPECT_EQ(writer.frame_index, 2);
      EXPECT_EQ(probe(movie_).frames, 2);
    } else {
      EXPECT_FALSE(writer.is_open);
    }
  }
}

TEST_F(AviWriterTest, AFolderThatCannotBeWrittenFailsOpenBeforeTheDialog) {
  // Nobody can create a folder or a file there under /proc, not even root, so the failure does not
  // depend on the user's rights.
  ASSERT_FALSE(writer_.open("/proc/no-such-folder/movie.avi", frame_));
  ASSERT_EQ(headless::message_boxes().size(), 1u);
  // The writer's message, and the system's reason after it.
  EXPECT_EQ(headless::message_boxes()[0].text,
            "保存するファイルが開けませんでしたわ\n(No such file or directory)");
  EXPECT_EQ(headless::message_boxes()[0].caption, kTrouble);
  EXPECT_TRUE(headless::compression_dialogs().empty());
  // The options stay unchosen, so the dialog is still due when a later open() gets that far.
  EXPECT_FALSE(writer_.options_chosen);
  EXPECT_FALSE(writer_.is_open);
  expect_closed();
}

// Nothing is injected here: the failures come from the codec library and the system, and must give
// the same messages and the same cleanup as the injected ones.
TEST_F(AviWriterTest, RealFailuresOfTheLibrariesTakeTheSamePaths) {
  struct Row {
    const char* what;
    std::uint32_t fourcc;
    int width, height;
    const char* path;  // null: the test's movie
    bool opens;
    const char* text;
  };
  const Row rows[] = {
      {"no such compressor", avifile::make_fourcc('X', 'Y', 'Z', 'W'), 64, 48, nullptr, false,
       "圧縮ストリームの作成に失敗しました"},
      {"Cinepak refuses a width that is not a multiple of 4",
       avifile::make_fourcc('c', 'v', 'i', 'd'), 321, 241, nullptr, false,
       "ストリームのフォーマットを設定するのに失敗しましたわ。"},
      {"a device that is always full", 0, 320, 240, "/dev/full", true,
       "ストリームの書き込みに失敗しましたわ\n(No space left on device)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    headless::reset();
    AviWriter writer;
    writer.options_chosen = true;
    // Filled in by hand as an accepted dialog would have left them, since options_chosen skips the
    // dialog.
    writer.compress_options.fccType = avifile::streamtypeVIDEO;
    writer.compress_options.fccHandler = row.fourcc;
    RasterImage frame(row.width, row.height, 3);
    const bool opened = writer.open(row.path ? row.path : movie_.c_str(), frame);
    EXPECT_EQ(opened, row.opens);
    if (opened) {
      // The muxer's buffer takes the header; the first whole frame reaches
      // the device.
      bool wrote = true;
      // On Linux /dev/full can be opened, but writing to it fails for lack of space. Output is
      // buffered, so the error may appear only some calls later; hence up to three tries.
      for (int k = 0; k < 3 && wrote; ++k) wrote = writer.write_frame(frame.buffer());
      EXPECT_FALSE(wrote);
    }
    // Checked before close(), so the one message comes from the failing step itself.
    ASSERT_EQ(headless::message_boxes().size(), 1u);
    EXPECT_EQ(headless::message_boxes()[0].text, row.text);
    EXPECT_EQ(writer.avi_file, nullptr);
    EXPECT_EQ(avifile::testing::open_inits(), 0);
    EXPECT_EQ(avifile::testing::live_objects(), 0);
    writer.close();
  }
}

TEST_F(AviWriterTest, AFailedWriteThenCloseReleasesNothingTwice) {
  writer_.options_chosen = true;
  ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
  // With no skip given, the very first write fails.
  avifile::testing::fail_call(Call::StreamWrite, avifile::AVIERR_FILEWRITE);
  EXPECT_FALSE(writer_.write_frame(frame_.buffer()));
  // Broken: more writes fail silently.
  EXPECT_FALSE(writer_.write_frame(frame_.buffer()));
  EXPECT_EQ(headless::message_boxes().size(), 1u);
  EXPECT_TRUE(writer_.is_open);
  // The failed write has already released everything. close() only has to clear is_open, and a
  // single further library call would be a second release.
  const std::size_t calls_before_close = calls_.size();
  writer_.close();
  EXPECT_EQ(calls_.size(), calls_before_close);
  EXPECT_FALSE(writer_.is_open);
  EXPECT_EQ(count_of("file_exit"), 1);
  EXPECT_EQ(count_of("file_release"), 1);
  EXPECT_EQ(count_of("stream_release|compressed"), 1);
  expect_closed();
}

TEST_F(AviWriterTest, WriteAndCloseOnAClosedWriterDoNothing) {
  EXPECT_FALSE(writer_.write_frame(frame_.buffer()));
  writer_.is_open = true;  // as a Broken writer would be
  // Without handles close() makes no library call, whatever is_open says, and a second close() is
  // just as harmless.
  writer_.close();
  writer_.close();
  EXPECT_FALSE(writer_.is_open);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(headless::message_boxes().empty());
  // The steps after open_file do nothing without a file either.
  EXPECT_FALSE(writer_.create_stream(64, 48, 1, 30));
  EXPECT_FALSE(writer_.make_compressed_stream());
  EXPECT_FALSE(writer_.set_format());
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(headless::message_boxes().empty());
}

// The program can end through exit() while the writer holds a movie: the
// preview closed while the options dialog is up, between create_stream and
// set_format. The writer finishes what it holds and shows no message box,
// since none can be shown while static objects are destroyed.
TEST_F(AviWriterTest, AWriterDestroyedWithAMovieHeldFinishesItWithoutAMessage) {
  struct Row {
    const char* what;
    int frames;  // -1: only the file and the raw stream are held
  };
  const Row rows[] = {{"options dialog up", -1}, {"two frames written", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    headless::reset();
    {
      // The writer lives in an inner block so that its destructor has run before the checks below.
      AviWriter writer;
      writer.options_chosen = true;
      if (row.frames < 0) {
        // The steps are called one by one to stop where the dialog would come. open() is bypassed,
        // so the library has to be initialised by hand; the writer's destructor must balance that
        // too.
        avifile::file_init();
        ASSERT_TRUE(writer.open_file(movie_.c_str(), writer.open_mode));
        ASSERT_TRUE(writer.create_stream(64, 48, 1, 30));
      } else {
        ASSERT_TRUE(writer.open(movie_.c_str(), frame_));
        for (int k = 0; k < row.frames; ++k) ASSERT_TRUE(writer.write_frame(frame_.buffer()));
      }
    }
    EXPECT_TRUE(headless::message_boxes().empty());
    EXPECT_EQ(avifile::testing::open_inits(), 0);
    EXPECT_EQ(avifile::testing::live_objects(), 0);
    // The first row never wrote a frame, so only the second has a movie to count.
    if (row.frames >= 0) {
      EXPECT_EQ(probe(movie_).frames, row.frames);
    }
  }
}

TEST_F(AviWriterTest, TheOptionsDialogIsShownOncePerRunAlsoAfterCancel) {
  // Cancel leaves the options as the dialog left them: here FFV1.
  ws::CompressionDialogValues left = codec_values(avifile::make_fourcc('F', 'F', 'V', '1'));
  // False is the answer of a cancelled dialog. open() still succeeds and goes on with the values
  // the dialog left behind.
  headless::script_compression_dialog(false, left);
  ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
  EXPECT_TRUE(writer_.options_chosen);
  EXPECT_EQ(writer_.compress_options.fccHandler, left.fourcc);
  ASSERT_TRUE(writer_.write_frame(frame_.buffer()));
  writer_.close();
  EXPECT_EQ(probe(movie_).codec_name, "ffv1");
  // A copy of the options, whose lpParms is a pointer. Comparing it later shows that the same
  // parameter block is still in use, not freed or made anew.
  const avifile::AviCompressOptions kept = writer_.compress_options;

  for (int movie = 0; movie < 2; ++movie) {
    ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
    writer_.close();
  }
  // Three movies were opened and only the first asked, although its dialog was cancelled.
  EXPECT_EQ(headless::compression_dialogs().size(), 1u);
  EXPECT_EQ(count_of("save_options"), 1);
  EXPECT_EQ(writer_.compress_options.fccHandler, kept.fccHandler);
  EXPECT_EQ(writer_.compress_options.lpParms, kept.lpParms);
  EXPECT_TRUE(headless::message_boxes().empty());
  // The dialog was offered every compressor here, full frames first.
  const auto& choices = headless::compression_dialogs()[0];
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices[0].fourcc, 0u);
  EXPECT_EQ(choices[0].name, "Full Frames (Uncompressed)");
  EXPECT_EQ(choices.size(), avifile::available_compressors().size());
}

// A movie with sound gets a second stream of 16-bit PCM, written between
// the frames; a sound the AVI cannot hold as that is refused before the
// header, with its message, releasing everything.
TEST_F(AviWriterTest, ASoundStreamIsSixteenBitPcmOfOneOrTwoChannels) {
  struct Row {
    std::int32_t channels;
    std::int32_t rate;
    bool opens;
  };
  const Row rows[] = {{1, 22050, true}, {2, 48000, true}, {3, 48000, false}, {2, 0, false}};
  for (const Row& row : rows) {
    // Packs both numbers into one for the trace: 1 channel at 22050 is shown as 122050.
    SCOPED_TRACE(row.channels * 100000 + row.rate);
    headless::reset();
    // Removes the previous row's movie, so that the check on a refused sound cannot find an old
    // file.
    std::filesystem::remove(movie_);
    writer_.options_chosen = true;
    writer_.sound_channels = row.channels;
    writer_.sound_rate = row.rate;
    ASSERT_EQ(writer_.open(movie_.c_str(), frame_), row.opens);
    if (!row.opens) {
      ASSERT_EQ(headless::message_boxes().size(), 1u);
      EXPECT_EQ(headless::message_boxes()[0].caption, kTrouble);
      expect_closed();
      // The refusal comes before anything is written under the movie's name, so no file must
      // appear there.
      EXPECT_FALSE(std::filesystem::exists(movie_));
      continue;
    }
    // 100 sample frames with one value for each channel. write_sound counts sample frames, not
    // values, so stereo passes 200 values as 100.
    const std::vector<std::int16_t> tone(static_cast<std::size_t>(row.channels) * 100, 1234);
    ASSERT_TRUE(writer_.write_frame(frame_.buffer()));
    ASSERT_TRUE(writer_.write_sound(tone.data(), 100));
    ASSERT_TRUE(writer_.write_frame(frame_.buffer()));
    // Neither an empty chunk nor one past its sample frames.
    EXPECT_FALSE(writer_.write_sound(tone.data(), 0));
    ASSERT_TRUE(writer_.close());
    EXPECT_TRUE(headless::message_boxes().empty());
    expect_closed();
    EXPECT_EQ(probe(movie_).frames, 2);
    // ffprobe prints one line for the sound stream, such as "pcm_s16le,48000,2,100"; the last
    // number must equal the 100 sample frames written.
    const std::string sound =
        test_support::run_command("ffprobe -v error -select_streams a -show_entries "
                                  "stream=codec_name,sample_rate,channels,nb_frames -of csv=p=0 " +
                                  test_support::quoted(movie_))
            .output;
    EXPECT_EQ(sound, "pcm_s16le," + std::to_string(row.rate) + "," + std::to_string(row.channels) +
                         ",100\n");
  }
  writer_.sound_channels = 0;
}

TEST_F(AviWriterTest, FrameLayoutPadsRowsToFourBytes) {
  struct Row {
    int width, height, rate;
    std::int32_t frame_bytes;
  };
  // A row of 641 pixels has 1923 bytes and is padded to 1924, so three rows take 5772. The widths
  // 640 and 64 give 1920 and 192 bytes, which need no padding.
  const Row rows[] = {{640, 480, 30, 921600}, {641, 3, 30, 1924 * 3}, {64, 48, 15, 64 * 3 * 48}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    headless::reset();
    AviWriter writer;
    writer.options_chosen = true;
    writer.frames_per_second = row.rate;
    RasterImage frame(row.width, row.height, 3);
    ASSERT_TRUE(writer.open(movie_.c_str(), frame));
    EXPECT_EQ(writer.width, row.width);
    EXPECT_EQ(writer.height, row.height);
    EXPECT_EQ(writer.bits_per_pixel, 24);
    EXPECT_EQ(writer.bytes_per_pixel, 3);
    EXPECT_EQ(writer.frame_bytes, row.frame_bytes);
    writer.close();
  }
}

// Reads a little-endian 32-bit number.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  // Each byte goes through uint8_t because char may be signed, and a value from 0x80 up would then
  // fill the higher bits with ones. The top byte is widened to 32 unsigned bits before its shift,
  // since 0x80 << 24 does not fit an int. The caller must leave four bytes from at onwards.
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint8_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST_F(AviWriterTest, FullFramesAreBottomUpBitmapsAtTheChosenRate) {
  writer_.options_chosen = true;
  writer_.frames_per_second = 15;
  ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
  ASSERT_TRUE(writer_.write_frame(frame_.buffer()));
  writer_.close();
  std::ifstream in(movie_, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A RIFF chunk is a four-byte name, a four-byte size and then its data, hence the + 8 here and
  // at strf. The first strh belongs to the video stream, the only one in this movie.
  const std::size_t strh = file.find("strh");
  ASSERT_NE(strh, std::string::npos);
  EXPECT_EQ(file.substr(strh + 8, 4), "vids");
  // The frame rate is stored as rate over scale, so 15 over 1 is 15 frames a second.
  EXPECT_EQ(le32(file, strh + 8 + 20), 1u);   // dwScale
  EXPECT_EQ(le32(file, strh + 8 + 24), 15u);  // dwRate
  const std::size_t strf = file.find("strf");
  ASSERT_NE(strf, std::string::npos);
  const std::size_t header = strf + 8;
  // The format data is a bitmap header that begins with its own size, 40 bytes.
  EXPECT_EQ(le32(file, header), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(le32(file, header + 4)), 64);
  EXPECT_EQ(static_cast<std::int32_t>(le32(file, header + 8)), 48);  // positive: bottom-up
  // These four bytes hold two 16-bit fields, the plane count in the low half and the bit count in
  // the high half, so the shift leaves the bit count.
  EXPECT_EQ(le32(file, header + 12) >> 16, 24u);                     // biBitCount
  EXPECT_EQ(le32(file, header + 16), avifile::BI_RGB);
  // The frame's bytes are in the file exactly as handed over.
  const std::string frame(reinterpret_cast<const char*>(frame_.buffer()),
                          static_cast<std::size_t>(frame_.length()));
  // This search works because the frame's rows have no padding and no compressor has changed them.
  EXPECT_NE(file.find(frame), std::string::npos);
}

TEST_F(AviWriterTest, AnAbandonedMovieLeavesTheFileItWouldReplaceAndShowsNothing) {
  {
    // The inner block closes the stream, so the old contents are on disk before the writer opens
    // the same path.
    std::ofstream old(movie_, std::ios::binary);
    old << "the old movie";
  }
  writer_.options_chosen = true;
  ASSERT_TRUE(writer_.open(movie_.c_str(), frame_));
  ASSERT_TRUE(writer_.write_frame(frame_.buffer()));
  // Used in place of close(): it releases everything as close() does, but the frame written so far
  // must not replace the old movie.
  writer_.abandon();
  expect_closed();
  EXPECT_FALSE(writer_.is_open);
  EXPECT_TRUE(headless::message_boxes().empty());
  std::ifstream in(movie_, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, "the old movie");
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(movie_.parent_path())) {
    // Matches by the test's name anywhere in the file name, so a partly written file with a longer
    // name beside the movie would be counted too. The one expected entry is the old movie itself.
    if (entry.path().filename().string().find(movie_.stem().string()) != std::string::npos) {
      ++entries;
    }
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace vastrel

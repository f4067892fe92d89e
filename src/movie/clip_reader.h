#pragma once

// A clip as a source: the first video stream of a movie file that FFmpeg's
// libraries read, decoded frame by frame into RGB pictures as the picture
// readers make them (three channels, red first, row 0 at the bottom), turned
// upright as the file's display matrix says. The file is known by its
// content, never by its name: it is read through a descriptor of its own,
// so no protocol ("http:", "concat:") and no second file a playlist names
// is ever opened.
//
// What a clip's header claims is checked before anything of its size is
// made: a frame of more than kMaxClipPixels pixels is refused, and the
// decoder is held to the same limit for every frame it makes. Frames stream
// through: the decoder's few pictures in flight, one conversion and the
// caller's picture are all the reader holds, from the first frame to the
// last.

#include <cstdint>
#include <string>

#include "base/function_ref.h"
#include "image/raster_image.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwsContext;

namespace vastrel {

// The most pixels a clip's frame may have: 8192 x 4096, which takes an 8K
// UHD clip (7680 x 4320), at three bytes a pixel 96 MiB.
constexpr std::int64_t kMaxClipPixels = std::int64_t{1} << 25;

// How the file's display matrix turns its pictures to stand upright.
struct ClipOrientation {
  int quarter_turns = 0;  // clockwise on the screen, 0 to 3
  bool mirrored = false;  // left and right swapped, before the turn
};

// The orientation a display matrix (nine 16.16 and 2.30 fixed-point numbers,
// as the container stores it) gives: its rotation rounded to the nearest
// quarter turn, and whether it mirrors.
ClipOrientation orientation_of_display_matrix(const std::int32_t matrix[9]);

class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens the file at `path` and its first video stream's decoder. False,
  // with error() saying why in one line and nothing held, when the file
  // cannot be opened, is no movie FFmpeg reads, has no video stream (or none
  // this FFmpeg decodes), or claims frames larger than kMaxClipPixels.
  // `threads` bounds the decoder's threads (0: its own choice).
  bool open(const char* path, int threads = 0);
  void close();
  // A lower limit than kMaxClipPixels for the clips opened from now on
  // (the fuzz target's, which keeps each input cheap).
  void limit_pixels(std::int64_t pixels) { max_pixels_ = pixels; }

  // Why open() failed.
  enum class OpenFailure {
    None,
    NotOpened,  // the file itself (errno's reason in error())
    NotAMovie,  // FFmpeg finds no movie in it
    Refused,    // a movie, but not one to lens: no video, too large, no decoder
  };
  OpenFailure open_failure() const { return open_failure_; }

  // Reads the rest of the file without decoding and returns how many whole
  // video frames it holds: the frame count a progress bar shows. The reader
  // is spent after it.
  std::int64_t count_remaining_frames();

  // The upright picture's size.
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  ClipOrientation orientation() const { return orientation_; }
  // The video stream's time base, and its average frame rate (or the best
  // guess the demuxer has; 0/1 when none).
  AVRational time_base() const { return time_base_; }
  AVRational frame_rate() const { return frame_rate_; }
  // The frames the header claims, 0 when it does not say.
  std::int64_t claimed_frames() const { return claimed_frames_; }
  std::int64_t frames_read() const { return frames_read_; }
  // The first frame's time in time_base(), from which every time counts:
  // the sound's times start there too. Known from the first frame on.
  std::int64_t start_time() const { return first_pts_; }

  // The first audio stream, or null when the clip has none. Its packets go
  // to the audio sink, in file order, as the video is read.
  const AVCodecParameters* audio_parameters() const;
  AVRational audio_time_base() const;
  // Called with each packet of the audio stream (the callee copies what it
  // keeps); false from it stops the reading with error() set from the
  // callee's `why`.
  using AudioSink = FunctionRef<bool(AVPacket* packet)>;
  void set_audio_sink(AudioSink* sink) { audio_sink_ = sink; }

  enum class Next {
    Frame,   // `picture` holds the next frame, *pts its time
    End,     // no more frames: the clip is over
    Cut,     // the clip stops early (truncated or broken past this point):
             // error() says where; the frames before it were whole
    Failed,  // a frame could not be made (memory, or the audio sink refused):
             // error() says why
  };
  // The next frame in showing order into `picture` (shaped here to width()
  // x height() x 3 on the first call, and kept so after), its time in
  // time_base() units counted from the first frame. The times rise
  // strictly from frame to frame.
  Next next_frame(RasterImage& picture, std::int64_t* pts);

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why);
  bool open_decoder(int threads);
  // Reads packets into the decoder until it gives a frame (into frame_);
  // false at the end or at a cut, with cut_ set for a cut.
  bool decode_next();
  bool convert(RasterImage& picture);
  std::string where_it_stopped() const;
  static int read_packet(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  int fd_ = -1;
  std::int64_t file_size_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int colour_matrix_ = -1;  // the frames' colour space and range it was set for
  int colour_range_ = -1;
  int converted_width_ = -1, converted_height_ = -1, converted_format_ = -1;
  // The decoded picture in RGB before it is turned upright (only for a
  // turned or mirrored clip), top row first.
  RasterImage unturned_;
  int video_index_ = -1;
  int audio_index_ = -1;
  std::int32_t coded_width_ = 0, coded_height_ = 0;  // as decoded
  std::int32_t width_ = 0, height_ = 0;              // upright
  ClipOrientation orientation_;
  AVRational time_base_{1, 1};
  AVRational frame_rate_{0, 1};
  std::int64_t claimed_frames_ = 0;
  std::int64_t frames_read_ = 0;
  std::int64_t first_pts_ = 0;
  std::int64_t last_pts_ = -1;
  std::int64_t frame_step_ = 1;  // one frame's duration, in time_base_
  bool draining_ = false;
  bool ended_ = false;
  bool cut_ = false;
  bool failed_ = false;
  std::string cut_reason_;
  AudioSink* audio_sink_ = nullptr;
  OpenFailure open_failure_ = OpenFailure::None;
  std::int64_t max_pixels_ = kMaxClipPixels;
  std::string error_;
};

}  // namespace vastrel

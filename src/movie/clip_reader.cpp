#include "movie/clip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "movie/ffmpeg_library.h"

namespace vastrel {
namespace {

// The demuxer's reading buffer.
constexpr int kReadBufferBytes = 1 << 16;
// How much earlier than its header says a clip's pictures may end, in
// seconds, before it counts as cut off: a clip's sound may run on a little.
constexpr double kShortestCut = 0.5;
// The decoder's threads, at most: each holds a frame in flight.
constexpr int kMaxDecoderThreads = 8;

// The axis-aligned matrix nearest a display matrix's 2 x 2 part: where the
// picture's x and y axes go, each to one axis of the shown picture.
struct AxisMatrix {
  int a = 1, b = 0, c = 0, d = 1;  // x' = a x + c y, y' = b x + d y
};

AxisMatrix axis_matrix_of(const std::int32_t m[9]) {
  AxisMatrix axes;
  const std::int64_t a = m[0], b = m[1], c = m[3], d = m[4];
  if (std::llabs(a) >= std::llabs(b)) {
    axes.a = a < 0 ? -1 : 1;
    axes.b = 0;
    axes.c = 0;
    axes.d = d < 0 ? -1 : 1;
  } else {
    axes.a = 0;
    axes.b = b < 0 ? -1 : 1;
    axes.c = c < 0 ? -1 : 1;
    axes.d = 0;
  }
  return axes;
}

AxisMatrix axis_matrix_of(const ClipOrientation& orientation) {
  // Mirroring first (x to -x), then quarter turns clockwise on the screen,
  // whose y axis points down: (x, y) to (-y, x).
  AxisMatrix axes;
  if (orientation.mirrored) axes.a = -1;
  for (int turn = 0; turn < orientation.quarter_turns; ++turn) {
    axes = {-axes.b, axes.a, -axes.d, axes.c};
  }
  return axes;
}

}  // namespace

ClipOrientation orientation_of_display_matrix(const std::int32_t matrix[9]) {
  const AxisMatrix axes = axis_matrix_of(matrix);
  ClipOrientation orientation;
  orientation.mirrored = axes.a * axes.d - axes.b * axes.c < 0;
  for (int turns = 0; turns < 4; ++turns) {
    const ClipOrientation candidate{turns, orientation.mirrored};
    const AxisMatrix made = axis_matrix_of(candidate);
    if (made.a == axes.a && made.b == axes.b && made.c == axes.c && made.d == axes.d) {
      return candidate;
    }
  }
  return orientation;
}

ClipReader::ClipReader() = default;
ClipReader::~ClipReader() { close(); }

bool ClipReader::fail(const std::string& why) {
  error_ = why;
  if (open_failure_ == OpenFailure::None) open_failure_ = OpenFailure::Refused;
  close();
  return false;
}

void ClipReader::close() {
  ffmpeg().sws_freeContext(scaler_);
  scaler_ = nullptr;
  ffmpeg().av_frame_free(&frame_);
  ffmpeg().av_packet_free(&packet_);
  ffmpeg().avcodec_free_context(&decoder_);
  if (format_) ffmpeg().avformat_close_input(&format_);
  if (io_) {
    ffmpeg().av_freep(&io_->buffer);
    ffmpeg().avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  unturned_ = RasterImage();
  video_index_ = audio_index_ = -1;
  frames_read_ = 0;
  last_pts_ = -1;
  draining_ = ended_ = cut_ = failed_ = false;
  colour_matrix_ = colour_range_ = -1;
  converted_width_ = converted_height_ = converted_format_ = -1;
}

int ClipReader::read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto* reader = static_cast<ClipReader*>(opaque);
  for (;;) {
    const ssize_t got = ::read(reader->fd_, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t ClipReader::seek(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<ClipReader*>(opaque);
  if (whence & AVSEEK_SIZE) return reader->file_size_ >= 0 ? reader->file_size_ : AVERROR(ENOSYS);
  const off_t at = ::lseek(reader->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

namespace {

// A single picture (FFmpeg's image demuxers: jpeg_pipe, png_pipe, image2)
// is no clip: pictures are read by the picture readers, chosen by their
// extension, and a picture whose extension they do not take stays unread.
bool is_single_picture(const char* demuxer) {
  const std::string name = demuxer;
  const std::string pipe = "_pipe";
  return name == "image2" || (name.size() > pipe.size() &&
                              name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0);
}

// FFmpeg's demuxers size their tables by what a header claims: a few
// kilobytes of MP4 can claim a sample table of a gigabyte. While a clip is
// opened, no single allocation may pass what its largest frame could take,
// eight bytes a pixel (16-bit RGBA). Only then: the movie's encoders, made
// later, are held to nothing of the kind.
class AllocationBound {
 public:
  explicit AllocationBound(std::int64_t pixels) {
    ffmpeg().av_max_alloc(static_cast<std::size_t>(pixels) * 8);
  }
  ~AllocationBound() { ffmpeg().av_max_alloc(kFfmpegDefaultMaxAlloc); }
  AllocationBound(const AllocationBound&) = delete;
  AllocationBound& operator=(const AllocationBound&) = delete;

 private:
  static constexpr std::size_t kFfmpegDefaultMaxAlloc = INT_MAX;
};

// A demuxer asks for a second file (a playlist's, a reference movie's): a
// clip is one file, nothing it names is opened.
int refuse_other_files(AVFormatContext*, AVIOContext** io, const char*, int, AVDictionary**) {
  *io = nullptr;
  return AVERROR(EPERM);
}

}  // namespace

bool ClipReader::open(const char* path, int threads) {
  close();
  error_.clear();
  open_failure_ = OpenFailure::None;
  if (!load_ffmpeg()) return fail("FFmpeg's libraries cannot be loaded: " + ffmpeg_load_failure());
  // The demuxers' and decoders' notes on damaged data are not for the user:
  // the reader says in one line what it makes of them.
  ffmpeg().av_log_set_level(AV_LOG_QUIET);
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  open_failure_ = OpenFailure::NotOpened;
  if (fd_ < 0) return fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
  struct stat status {};
  if (fstat(fd_, &status) != 0)
    return fail(std::string("cannot read ") + path + ": " + std::strerror(errno));
  if (S_ISDIR(status.st_mode))
    return fail(std::string("cannot open ") + path + ": " + std::strerror(EISDIR));
  open_failure_ = OpenFailure::None;
  const bool seekable = S_ISREG(status.st_mode);
  file_size_ = seekable ? static_cast<std::int64_t>(status.st_size) : -1;

  auto* buffer = static_cast<std::uint8_t*>(ffmpeg().av_malloc(kReadBufferBytes));
  if (!buffer) return fail("not enough memory to read " + std::string(path));
  io_ = ffmpeg().avio_alloc_context(buffer, kReadBufferBytes, 0, this, read_packet, nullptr,
                                    seekable ? seek : nullptr);
  if (!io_) {
    ffmpeg().av_free(buffer);
    return fail("not enough memory to read " + std::string(path));
  }
  io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  format_ = ffmpeg().avformat_alloc_context();
  if (!format_) return fail("not enough memory to read " + std::string(path));
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = refuse_other_files;
  const AllocationBound bound(max_pixels_);
  // No name: the demuxer is chosen by the content alone.
  const AVInputFormat* demuxer = nullptr;
  // The score says how sure the guess is (100 for a container's own
  // signature); a low one is a demuxer that takes anything at a guess.
  const int score = ffmpeg().av_probe_input_buffer2(io_, &demuxer, "", nullptr, 0, 0);
  if (score <= 0 || !demuxer || is_single_picture(demuxer->name)) {
    open_failure_ = OpenFailure::NotAMovie;
    return fail(std::string(path) + " is no movie that FFmpeg reads");
  }
  int result = ffmpeg().avformat_open_input(&format_, "", demuxer, nullptr);
  if (result < 0) {
    format_ = nullptr;  // freed by avformat_open_input
    return fail(std::string(path) + ": FFmpeg cannot read this " + demuxer->name + " file (" +
                av_message(result) + ")");
  }
  result = ffmpeg().avformat_find_stream_info(format_, nullptr);
  if (result < 0) {
    return fail(std::string(path) + ": its streams cannot be read (" + av_message(result) + ")");
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audio_index_ = static_cast<int>(i);
      break;
    }
  }
  // The first video stream (a cover picture is none).
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecParameters* parameters = format_->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(format_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video_index_ = static_cast<int>(i);
      break;
    }
  }
  if (video_index_ < 0) {
    // Data that some audio demuxer takes at a guess is no movie either.
    if (audio_index_ < 0 || score <= AVPROBE_SCORE_MAX / 4) {
      open_failure_ = OpenFailure::NotAMovie;
      return fail(std::string(path) + " is no movie that FFmpeg reads");
    }
    return fail(std::string(path) + " has no video stream");
  }
  AVStream* stream = format_->streams[video_index_];
  coded_width_ = stream->codecpar->width;
  coded_height_ = stream->codecpar->height;
  if (coded_width_ <= 0 || coded_height_ <= 0) {
    return fail(std::string(path) + ": its video stream gives no picture size");
  }
  if (static_cast<std::int64_t>(coded_width_) * coded_height_ > max_pixels_) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ": a clip of %d x %d pixels is refused: its frames may hold at most %" PRId64
                  " pixels%s",
                  coded_width_, coded_height_, max_pixels_,
                  max_pixels_ == kMaxClipPixels ? " (8192 x 4096)" : "");
    return fail(path + std::string(text));
  }
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  orientation_ = matrix ? orientation_of_display_matrix(matrix) : ClipOrientation{};
  const bool across = orientation_.quarter_turns % 2 == 1;
  width_ = across ? coded_height_ : coded_width_;
  height_ = across ? coded_width_ : coded_height_;
  time_base_ = stream->time_base;
  if (time_base_.num <= 0 || time_base_.den <= 0) time_base_ = {1, 90000};
  // The average rate, which a clip of varying rate has too; the demuxer's
  // guess where the header gives none.
  frame_rate_ = stream->avg_frame_rate;
  if (frame_rate_.num <= 0 || frame_rate_.den <= 0) {
    frame_rate_ = ffmpeg().av_guess_frame_rate(format_, stream, nullptr);
  }
  if (frame_rate_.num <= 0 || frame_rate_.den <= 0) frame_rate_ = {0, 1};
  frame_step_ = frame_rate_.num > 0
                    ? ffmpeg().av_rescale_q(1, {frame_rate_.den, frame_rate_.num}, time_base_)
                    : 1;
  if (frame_step_ < 1) frame_step_ = 1;
  claimed_frames_ = stream->nb_frames > 0 ? stream->nb_frames : 0;
  // Everything else is left unread.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != video_index_ && static_cast<int>(i) != audio_index_) {
      format_->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (!open_decoder(threads)) return false;
  return true;
}

bool ClipReader::open_decoder(int threads) {
  const AVCodecParameters* parameters = format_->streams[video_index_]->codecpar;
  const AVCodec* codec = ffmpeg().avcodec_find_decoder(parameters->codec_id);
  if (!codec) return fail("this FFmpeg has no decoder for the clip's video");
  decoder_ = ffmpeg().avcodec_alloc_context3(codec);
  packet_ = ffmpeg().av_packet_alloc();
  frame_ = ffmpeg().av_frame_alloc();
  if (!decoder_ || !packet_ || !frame_) return fail("not enough memory for the clip's decoder");
  if (ffmpeg().avcodec_parameters_to_context(decoder_, parameters) < 0) {
    return fail("not enough memory for the clip's decoder");
  }
  decoder_->pkt_timebase = time_base_;
  if (threads <= 0 || threads > kMaxDecoderThreads) threads = threads <= 0 ? 0 : kMaxDecoderThreads;
  decoder_->thread_count = threads;
  if (threads == 0) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    decoder_->thread_count =
        cores > 0 && cores < kMaxDecoderThreads ? static_cast<int>(cores) : kMaxDecoderThreads;
  }
  // Every frame the decoder makes is held to the clip's size limit, whatever
  // a later part of the stream claims.
  ffmpeg().av_opt_set_int(decoder_, "max_pixels", max_pixels_, AV_OPT_SEARCH_CHILDREN);
  const int result = ffmpeg().avcodec_open2(decoder_, codec, nullptr);
  if (result < 0) return fail("the clip's decoder cannot start (" + av_message(result) + ")");
  return true;
}

std::int64_t ClipReader::count_remaining_frames() {
  if (!format_) return 0;
  std::int64_t frames = 0;
  while (ffmpeg().av_read_frame(format_, packet_) >= 0) {
    if (packet_->stream_index == video_index_ && !(packet_->flags & AV_PKT_FLAG_CORRUPT)) ++frames;
    ffmpeg().av_packet_unref(packet_);
  }
  ended_ = true;
  return frames;
}

const AVCodecParameters* ClipReader::audio_parameters() const {
  return audio_index_ >= 0 ? format_->streams[audio_index_]->codecpar : nullptr;
}

AVRational ClipReader::audio_time_base() const {
  return audio_index_ >= 0 ? format_->streams[audio_index_]->time_base : AVRational{1, 1};
}

std::string ClipReader::where_it_stopped() const {
  char text[96];
  const double seconds =
      static_cast<double>(last_pts_ < 0 ? 0 : last_pts_) * time_base_.num / time_base_.den;
  std::snprintf(text, sizeof text, "after frame %" PRId64 " (%.2f s)", frames_read_, seconds);
  return text;
}

bool ClipReader::decode_next() {
  for (;;) {
    const int received = ffmpeg().avcodec_receive_frame(decoder_, frame_);
    if (received == 0) return true;
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) {
      // A decoder that cannot go on: what it gave before stands.
      cut_ = true;
      cut_reason_ = "its video cannot be decoded further (" + av_message(received) + ")";
      return false;
    }
    if (draining_) return false;
    const int read = ffmpeg().av_read_frame(format_, packet_);
    if (read < 0) {
      if (read != AVERROR_EOF) {
        cut_ = true;
        cut_reason_ = "it cannot be read further (" + av_message(read) + ")";
      }
      draining_ = true;
      ffmpeg().avcodec_send_packet(decoder_, nullptr);
      continue;
    }
    if (packet_->stream_index == video_index_) {
      if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
        // A frame cut off by the end of the file: the ones before it are
        // whole.
        ffmpeg().av_packet_unref(packet_);
        cut_ = true;
        cut_reason_ = "the file ends inside a frame";
        draining_ = true;
        ffmpeg().avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      // A packet the decoder refuses is damage it conceals, as players do.
      ffmpeg().avcodec_send_packet(decoder_, packet_);
    } else if (packet_->stream_index == audio_index_ && audio_sink_) {
      if (!(*audio_sink_)(packet_)) {
        ffmpeg().av_packet_unref(packet_);
        failed_ = true;
        return false;
      }
    }
    ffmpeg().av_packet_unref(packet_);
  }
}

bool ClipReader::convert(RasterImage& picture) {
  const auto source_format = static_cast<AVPixelFormat>(frame_->format);
  // Frames whose size changes within the stream are scaled to the first
  // size: the movie made from them keeps one size.
  // A frame of another size or format makes the conversion anew. (Not
  // libswscale's cached context: it takes the JPEG formats, which it stores
  // as their limited-range twins, for a change every frame.)
  const bool same_input = scaler_ && frame_->width == converted_width_ &&
                          frame_->height == converted_height_ &&
                          frame_->format == converted_format_;
  if (!same_input) {
    ffmpeg().sws_freeContext(scaler_);
    scaler_ =
        ffmpeg().sws_getContext(frame_->width, frame_->height, source_format, coded_width_,
                                coded_height_, AV_PIX_FMT_RGB24,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT,
                                nullptr, nullptr, nullptr);
    converted_width_ = frame_->width;
    converted_height_ = frame_->height;
    converted_format_ = frame_->format;
  }
  if (!scaler_) return false;
  const AVPixFmtDescriptor* description = ffmpeg().av_pix_fmt_desc_get(source_format);
  // The colour matrix is set again only when the frames' own changes (or
  // the conversion was made anew): its tables are not rebuilt every frame.
  const bool same_colours =
      same_input && frame_->colorspace == colour_matrix_ && frame_->color_range == colour_range_;
  colour_matrix_ = frame_->colorspace;
  colour_range_ = frame_->color_range;
  if (!same_colours && description && !(description->flags & AV_PIX_FMT_FLAG_RGB)) {
    // The matrix and range the clip says; BT.601 where it says none, as
    // FFmpeg's own tools take it.
    const bool full_range =
        frame_->color_range == AVCOL_RANGE_JPEG || source_format == AV_PIX_FMT_YUVJ420P ||
        source_format == AV_PIX_FMT_YUVJ422P || source_format == AV_PIX_FMT_YUVJ444P;
    const int matrix =
        frame_->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame_->colorspace;
    ffmpeg().sws_setColorspaceDetails(scaler_, ffmpeg().sws_getCoefficients(matrix),
                                      full_range ? 1 : 0,
                                      ffmpeg().sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                      1 << 16);
  }
  const bool upright = orientation_.quarter_turns == 0 && !orientation_.mirrored;
  const int row_bytes = coded_width_ * 3;
  if (upright) {
    // Top row first, into a picture whose row 0 is the bottom one.
    std::uint8_t* top =
        picture.buffer() + static_cast<std::int64_t>(row_bytes) * (coded_height_ - 1);
    std::uint8_t* planes[4] = {top, nullptr, nullptr, nullptr};
    int strides[4] = {-row_bytes, 0, 0, 0};
    return ffmpeg().sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes,
                              strides) > 0;
  }
  std::uint8_t* planes[4] = {unturned_.buffer(), nullptr, nullptr, nullptr};
  int strides[4] = {row_bytes, 0, 0, 0};
  if (ffmpeg().sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes,
                         strides) <= 0) {
    return false;
  }
  // Each decoded pixel (x, y), y down from the top, to where it is shown.
  const AxisMatrix axes = axis_matrix_of(orientation_);
  const std::int32_t w = coded_width_, h = coded_height_;
  const std::int32_t origin_x = (axes.a < 0 ? w - 1 : 0) + (axes.c < 0 ? h - 1 : 0);
  const std::int32_t origin_y = (axes.b < 0 ? w - 1 : 0) + (axes.d < 0 ? h - 1 : 0);
  const std::uint8_t* from = unturned_.buffer();
  std::uint8_t* to = picture.buffer();
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t shown_x = origin_x + axes.a * x + axes.c * y;
      const std::int32_t shown_y = origin_y + axes.b * x + axes.d * y;
      const std::int64_t at =
          (static_cast<std::int64_t>(height_ - 1 - shown_y) * width_ + shown_x) * 3;
      const std::uint8_t* pixel = from + (static_cast<std::int64_t>(y) * w + x) * 3;
      to[at] = pixel[0];
      to[at + 1] = pixel[1];
      to[at + 2] = pixel[2];
    }
  }
  return true;
}

ClipReader::Next ClipReader::next_frame(RasterImage& picture, std::int64_t* pts) {
  if (!decoder_) return Next::Failed;
  if (ended_) return cut_ ? Next::Cut : Next::End;
  if (picture.width() != width_ || picture.height() != height_ || picture.channels() != 3) {
    if (!picture.create(width_, height_, 3)) {
      error_ = "not enough memory for a frame of " + std::to_string(width_) + " x " +
               std::to_string(height_) + " pixels";
      return Next::Failed;
    }
  }
  const bool upright = orientation_.quarter_turns == 0 && !orientation_.mirrored;
  if (!upright && unturned_.empty() && !unturned_.create(coded_width_, coded_height_, 3)) {
    error_ = "not enough memory for a frame of " + std::to_string(coded_width_) + " x " +
             std::to_string(coded_height_) + " pixels";
    return Next::Failed;
  }
  if (!decode_next()) {
    if (failed_) return Next::Failed;
    ended_ = true;
    if (!cut_ && claimed_frames_ > frames_read_) {
      cut_ = true;
      cut_reason_ = "its header claims " + std::to_string(claimed_frames_) + " frames";
    }
    // A container that gives no frame count (Matroska, WebM) gives its
    // length: pictures that end well before it were cut off.
    if (!cut_ && claimed_frames_ == 0 && format_->duration > 0 && frames_read_ > 0) {
      const double start = format_->start_time == AV_NOPTS_VALUE
                               ? 0.0
                               : static_cast<double>(format_->start_time) / AV_TIME_BASE;
      const double reached = static_cast<double>(first_pts_ + last_pts_ + frame_step_) *
                                 time_base_.num / time_base_.den -
                             start;
      const double claimed = static_cast<double>(format_->duration) / AV_TIME_BASE;
      if (reached < claimed - kShortestCut) {
        char text[64];
        std::snprintf(text, sizeof text, "its header gives it %.2f s", claimed);
        cut_ = true;
        cut_reason_ = text;
      }
    }
    if (cut_) {
      error_ = "the clip stops " + where_it_stopped() + ": " + cut_reason_;
      return Next::Cut;
    }
    return Next::End;
  }
  const bool converted = convert(picture);
  std::int64_t time = frame_->best_effort_timestamp;
  ffmpeg().av_frame_unref(frame_);
  if (!converted) {
    error_ =
        "frame " + std::to_string(frames_read_ + 1) + " of the clip cannot be converted to RGB";
    return Next::Failed;
  }
  if (time == AV_NOPTS_VALUE) {
    time = frames_read_ == 0 ? 0 : first_pts_ + last_pts_ + frame_step_;
  }
  if (frames_read_ == 0) first_pts_ = time;
  std::int64_t relative = time - first_pts_;
  if (relative <= last_pts_) relative = last_pts_ + 1;  // times must rise
  last_pts_ = relative;
  ++frames_read_;
  *pts = relative;
  return Next::Frame;
}

}  // namespace vastrel

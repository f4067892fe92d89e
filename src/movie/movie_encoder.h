#pragma once

// One video encoder of a movie, as every container sets it up: the codec's
// options (quality, key frames, data rate, each codec's own settings), the
// pictures that frames in flight need, the exact conversion from the
// rendered frames, and the step that sends a picture and hands on the
// packets it gives. The AVI service and MovieWriter each own one; only what
// differs between containers (pixel format, codec tag, settings) comes in
// the request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movie/encoder_settings.h"

namespace vastrel::movie_encoding {

// What a codec honours (the columns of the codec tables).
struct CodecAbilities {
  bool has_quality = false;
  bool has_key_frames = false;
  bool has_data_rate = false;
};

struct EncoderRequest {
  const char* encoder_name = nullptr;  // libavcodec's
  CodecAbilities abilities;
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;  // what the encoder gets
  // What the rendered frames are converted into: the encoder's format, or
  // (GIF) the palette filters' BGRA.
  AVPixelFormat picture_format = AV_PIX_FMT_NONE;
  std::int32_t width = 0;
  std::int32_t height = 0;
  AVRational time_base{1, 30};
  // The frames' rate when the time base is finer than one frame (a clip's
  // own times); 0/1: the time base's inverse.
  AVRational frame_rate{0, 1};
  // "key=value:key=value" options, before the ones made here.
  std::string settings;
  std::uint32_t quality = 7500;       // 0..10000
  bool quality_asked = true;          // false: the codec's own default (lossless WebP)
  std::int64_t bits_per_second = 0;   // 0: a quality, not a data rate
  std::uint32_t key_frame_every = 0;  // 0: the encoder's own choice
  std::uint32_t codec_tag = 0;
  bool global_header = false;    // the container keeps the codec's headers
  bool square_pixels = false;    // say so in the stream (1:1 sample aspect)
  bool reordered_frames = true;  // false: no B-frames (AVI has no room for them)
  // H.264 in High profile, which players of MP4 and Matroska expect; it has
  // no lossless mode, so its best rate factor is 1.
  bool h264_high_profile = false;
};

// Why an encoder could not be set up, or why a step failed.
struct EncoderFailure {
  enum class Kind {
    None,
    NoEncoder,  // this libavcodec has no such encoder
    TooSmall,   // below the encoder's smallest picture (min_width × min_height)
    Refused,    // avcodec_open2 refused the settings (av_status says why)
    Memory,     // an allocation failed (bytes: what was asked for)
    Encoder,    // sending or receiving failed (av_status)
    Output,     // the packet sink failed (av_status)
  };
  Kind kind = Kind::None;
  int av_status = 0;
  std::int64_t bytes = 0;
  std::int32_t min_width = 0;
  std::int32_t min_height = 0;

  explicit operator bool() const { return kind != Kind::None; }
};

// A message for a failure of the encoder `encoder_name` for a width × height
// movie, in the command line's words.
std::string describe(const EncoderFailure& failure, const char* encoder_name, std::int32_t width,
                     std::int32_t height);

class MovieEncoder {
 public:
  MovieEncoder() = default;
  ~MovieEncoder();
  MovieEncoder(const MovieEncoder&) = delete;
  MovieEncoder& operator=(const MovieEncoder&) = delete;

  // Opens the encoder, its pictures and the conversion; what was held
  // before is freed first. On failure nothing stays held.
  EncoderFailure open(const EncoderRequest& request);
  void release();
  bool is_open() const { return context_ != nullptr; }
  AVCodecContext* context() const { return context_; }

  // The rendered frame in the next of the pictures: `top_row` is the top
  // row in memory and `stride` the step to the next row down. Null when the
  // picture cannot be made writable or converted.
  AVFrame* convert(const std::uint8_t* top_row, int stride, std::int64_t pts);

  // Sends `picture` (null: the end, which drains the encoder) and hands
  // each packet the encoder gives, timed in `stream_time_base`, to
  // `sink(AVPacket*)`, which returns 0 or a negative AVERROR.
  template <typename Sink>
  EncoderFailure encode(AVFrame* picture, AVRational stream_time_base, Sink&& sink);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::unique_ptr<FrameConverter> converter_;
  // Encoders keep a reference to pictures they are still encoding (FFV1
  // to the one before, frame threads to theirs), so each frame takes the
  // next of a few pictures made at open: one a frame thread and one more,
  // or two.
  std::vector<AVFrame*> pictures_;
  std::size_t next_picture_ = 0;
};

// ---- Inline: the encode step ------------------------------------------------

int send_picture(AVCodecContext* context, AVFrame* picture);
int receive_packet(AVCodecContext* context, AVPacket* packet);
void rescale_packet(AVPacket* packet, AVRational from, AVRational to);
void unref_packet(AVPacket* packet);

template <typename Sink>
EncoderFailure MovieEncoder::encode(AVFrame* picture, AVRational stream_time_base, Sink&& sink) {
  EncoderFailure failure;
  const int sent = send_picture(context_, picture);
  if (sent < 0) {
    failure.kind = EncoderFailure::Kind::Encoder;
    failure.av_status = sent;
    return failure;
  }
  for (;;) {
    const int status = receive_packet(context_, packet_);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return failure;
    if (status < 0) {
      failure.kind = EncoderFailure::Kind::Encoder;
      failure.av_status = status;
      return failure;
    }
    rescale_packet(packet_, context_->time_base, stream_time_base);
    const int written = sink(packet_);
    unref_packet(packet_);
    if (written < 0) {
      failure.kind = EncoderFailure::Kind::Output;
      failure.av_status = written;
      return failure;
    }
  }
}

}  // namespace vastrel::movie_encoding

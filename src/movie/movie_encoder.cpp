#include "movie/movie_encoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "movie/ffmpeg_library.h"

namespace vastrel::movie_encoding {
namespace {

// libvpx's and SVT-AV1's quantiser scale.
constexpr int kVpxWorstRateFactor = 63;
// SVT-AV1 takes no picture below 64 × 64 pixels.
constexpr std::int32_t kSvtAv1Smallest = 64;
// SVT_LOG's level for errors alone (info is 3).
constexpr const char* kSvtErrorsOnly = "1";
// FFV1 version 3 loses pixels of frames under 3 pixels wide or high
// (FFmpeg 5.1), whatever its slices; version 1, one slice a frame, keeps
// them.
constexpr std::int32_t kFfv1SmallestSliced = 3;

std::int64_t picture_bytes(AVPixelFormat format, std::int32_t width, std::int32_t height) {
  const AVPixFmtDescriptor* descriptor = ffmpeg().av_pix_fmt_desc_get(format);
  const int bits = descriptor ? ffmpeg().av_get_padded_bits_per_pixel(descriptor) : 32;
  return static_cast<std::int64_t>(width) * height * bits / 8;
}

EncoderFailure failed(EncoderFailure::Kind kind, int av_status = 0, std::int64_t bytes = 0) {
  EncoderFailure failure;
  failure.kind = kind;
  failure.av_status = av_status;
  failure.bytes = bytes;
  return failure;
}

int h264_rate_factor(const EncoderRequest& request) {
  const int rate_factor = rate_factor_for(request.quality, kX264WorstRateFactor);
  // A rate factor of 0 is lossless, which the High profile refuses.
  return request.h264_high_profile ? std::max(rate_factor, 1) : rate_factor;
}

bool h264_lossless(const EncoderRequest& request, const AVCodec* codec, bool quality) {
  return codec->id == AV_CODEC_ID_H264 && quality && h264_rate_factor(request) == 0;
}

// The codec's own options: quality, profile, speed.
void set_codec_options(const EncoderRequest& request, const AVCodec* codec, bool quality,
                       AVCodecContext* encoder, AVDictionary** options) {
  switch (codec->id) {
    case AV_CODEC_ID_H264:
      if (quality) ffmpeg().av_dict_set_int(options, "crf", h264_rate_factor(request), 0);
      if (request.h264_high_profile) ffmpeg().av_dict_set(options, "profile", "high", 0);
      break;
    case AV_CODEC_ID_VP9:
      if (quality) {
        ffmpeg().av_dict_set_int(options, "crf",
                                 rate_factor_for(request.quality, kVpxWorstRateFactor), 0);
        encoder->bit_rate = 0;  // constant quality
      }
      // libvpx's default, the slowest search, takes minutes for a short movie.
      ffmpeg().av_dict_set(options, "deadline", "good", 0);
      ffmpeg().av_dict_set(options, "cpu-used", "4", 0);
      ffmpeg().av_dict_set(options, "row-mt", "1", 0);
      break;
    case AV_CODEC_ID_AV1:
      if (quality) {
        ffmpeg().av_dict_set_int(options, "crf",
                                 rate_factor_for(request.quality, kVpxWorstRateFactor), 0);
      }
      ffmpeg().av_dict_set(options, "preset", "8", 0);
      break;
    case AV_CODEC_ID_WEBP:
      ffmpeg().av_dict_set(options, "lossless", quality ? "0" : "1", 0);
      if (quality) {
        ffmpeg().av_dict_set_int(options, "quality", request.quality / 100, 0);
      }
      break;
    case AV_CODEC_ID_FFV1:
      if (request.width < kFfv1SmallestSliced || request.height < kFfv1SmallestSliced) {
        ffmpeg().av_dict_set(options, "level", "1", 0);
        ffmpeg().av_dict_set(options, "slicecrc", nullptr, 0);
      }
      break;
    default:
      if (quality) {
        // Set here and, since MPEG-4 Part 2 and MJPEG read it from each
        // picture, on every picture sent (encode_picture).
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * quantiser_for(request.quality);
      }
      break;
  }
}

// Frame threads each keep the picture they encode; other encoders copy the
// picture in (x264, libvpx, SVT-AV1) or keep only the one before (FFV1,
// GIF), so that two take turns.
int pictures_in_flight(const AVCodecContext* encoder, const AVCodec* codec) {
  if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
    return std::max(1, encoder->thread_count) + 1;
  }
  return 2;
}

}  // namespace

std::string describe(const EncoderFailure& failure, const char* encoder_name, std::int32_t width,
                     std::int32_t height) {
  const std::string name = encoder_name ? encoder_name : "";
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  switch (failure.kind) {
    case EncoderFailure::Kind::None: return "";
    case EncoderFailure::Kind::NoEncoder: return "no encoder " + name + " here";
    case EncoderFailure::Kind::TooSmall:
      return "the encoder " + name + " takes no picture smaller than " +
             std::to_string(failure.min_width) + " x " + std::to_string(failure.min_height) +
             " pixels, and this movie is " + size;
    case EncoderFailure::Kind::Refused:
      return "the encoder " + name + " refused the settings of a " + size +
             " movie: " + av_message(failure.av_status);
    case EncoderFailure::Kind::Memory:
      if (failure.bytes > 0) {
        return "memory ran out: the encoder " + name + " asked for " +
               (failure.av_status == AVERROR(ENOMEM) ? "more than " : "") +
               std::to_string((failure.bytes + (1 << 20) - 1) >> 20) + " MiB for a " + size +
               " movie";
      }
      return "memory ran out while the encoder " + name + " started a " + size + " movie";
    case EncoderFailure::Kind::Encoder:
      return "the encoder " + name + " failed: " + av_message(failure.av_status);
    case EncoderFailure::Kind::Output:
      return "writing the movie failed: " + av_message(failure.av_status);
  }
  return "";
}

MovieEncoder::~MovieEncoder() { release(); }

void MovieEncoder::release() {
  converter_.reset();
  for (AVFrame*& picture : pictures_) ffmpeg().av_frame_free(&picture);
  pictures_.clear();
  next_picture_ = 0;
  ffmpeg().av_packet_free(&packet_);
  ffmpeg().avcodec_free_context(&context_);
}

EncoderFailure MovieEncoder::open(const EncoderRequest& request) {
  release();
  const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name(request.encoder_name);
  if (!codec) return failed(EncoderFailure::Kind::NoEncoder);
  if (codec->id == AV_CODEC_ID_AV1 &&
      (request.width < kSvtAv1Smallest || request.height < kSvtAv1Smallest)) {
    EncoderFailure failure = failed(EncoderFailure::Kind::TooSmall);
    failure.min_width = failure.min_height = kSvtAv1Smallest;
    return failure;
  }
  // SVT-AV1 reports its set-up on standard error unless told to keep to
  // errors; like the other encoders' reports (av_log), that is not for the
  // user. A level the user chose stays.
  if (codec->id == AV_CODEC_ID_AV1) setenv("SVT_LOG", kSvtErrorsOnly, 0);
  const AVPixelFormat picture_format =
      request.picture_format != AV_PIX_FMT_NONE ? request.picture_format : request.pixel_format;
  const auto attempt = [&](bool one_thread) {
    context_ = ffmpeg().avcodec_alloc_context3(codec);
    packet_ = ffmpeg().av_packet_alloc();
    if (!context_ || !packet_) return failed(EncoderFailure::Kind::Memory);
    AVCodecContext* encoder = context_;
    encoder->width = request.width;
    encoder->height = request.height;
    encoder->pix_fmt = request.pixel_format;
    encoder->time_base = request.time_base;
    encoder->framerate =
        request.frame_rate.num > 0 ? request.frame_rate : av_inv_q(request.time_base);
    encoder->codec_tag = request.codec_tag;
    if (request.square_pixels) encoder->sample_aspect_ratio = {1, 1};
    if (!request.reordered_frames) encoder->max_b_frames = 0;
    if (request.global_header) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    set_colour_description(encoder, request.pixel_format);

    const CodecAbilities& abilities = request.abilities;
    const bool data_rate = abilities.has_data_rate && request.bits_per_second > 0;
    if (data_rate) encoder->bit_rate = request.bits_per_second;
    if (abilities.has_key_frames && request.key_frame_every > 0 &&
        request.key_frame_every <= INT_MAX) {
      encoder->gop_size = static_cast<int>(request.key_frame_every);
      // Cinepak takes its key-frame interval from keyint_min.
      if (codec->id == AV_CODEC_ID_CINEPAK) encoder->keyint_min = encoder->gop_size;
    }
    AVDictionary* options = nullptr;
    if (!request.settings.empty())
      ffmpeg().av_dict_parse_string(&options, request.settings.c_str(), "=", ":", 0);
    const bool quality = abilities.has_quality && !data_rate && request.quality_asked;
    set_codec_options(request, codec, quality, encoder, &options);
    set_encoder_threads(encoder, codec, h264_lossless(request, codec, quality));
    if (one_thread) encoder->thread_count = 1;
    const int status = ffmpeg().avcodec_open2(encoder, codec, &options);
    ffmpeg().av_dict_free(&options);
    // The encoder's own tables are not told; its pictures are the least it
    // asked for.
    if (status == AVERROR(ENOMEM)) {
      return failed(EncoderFailure::Kind::Memory, status,
                    picture_bytes(request.pixel_format, request.width, request.height) *
                        pictures_in_flight(encoder, codec));
    }
    if (status < 0) return failed(EncoderFailure::Kind::Refused, status);

    const int in_flight = pictures_in_flight(encoder, codec);
    const std::int64_t bytes =
        picture_bytes(picture_format, request.width, request.height) * in_flight;
    for (int i = 0; i < in_flight; ++i) {
      AVFrame* picture = ffmpeg().av_frame_alloc();
      if (!picture) return failed(EncoderFailure::Kind::Memory, 0, bytes);
      pictures_.push_back(picture);
      picture->format = picture_format;
      picture->width = request.width;
      picture->height = request.height;
      if (ffmpeg().av_frame_get_buffer(picture, 0) < 0)
        return failed(EncoderFailure::Kind::Memory, 0, bytes);
    }
    converter_.reset(new (std::nothrow) FrameConverter());
    if (!converter_) return failed(EncoderFailure::Kind::Memory);
    const int converting = converter_->open(request.width, request.height, AV_PIX_FMT_BGR24,
                                            picture_format, one_thread ? 1 : movie_threads());
    // libswscale's tables and its threads' slices for pictures this size.
    if (converting == AVERROR(ENOMEM)) {
      return failed(EncoderFailure::Kind::Memory, converting,
                    picture_bytes(picture_format, request.width, request.height));
    }
    if (converting < 0) return failed(EncoderFailure::Kind::Refused, converting);
    return EncoderFailure{};
  };
  EncoderFailure failure = attempt(false);
  // Each thread holds its own stack, context and pictures: where memory (or
  // address space) ran out for them, one thread may still fit.
  const bool short_of_memory =
      failure.kind == EncoderFailure::Kind::Memory ||
      (failure.kind == EncoderFailure::Kind::Refused && failure.av_status == AVERROR(EAGAIN));
  if (short_of_memory) {
    release();
    failure = attempt(true);
  }
  if (failure) release();
  return failure;
}

AVFrame* MovieEncoder::convert(const std::uint8_t* top_row, int stride, std::int64_t pts) {
  if (pictures_.empty()) return nullptr;
  AVFrame* picture = pictures_[next_picture_];
  next_picture_ = (next_picture_ + 1) % pictures_.size();
  // Still held only by an encoder with more frames in flight than threads;
  // then it is copied.
  if (ffmpeg().av_frame_make_writable(picture) < 0) return nullptr;
  if (!converter_->convert(top_row, stride, picture)) return nullptr;
  picture->pts = pts;
  return picture;
}

int send_picture(AVCodecContext* context, AVFrame* picture) {
  // MPEG-4 Part 2 and MJPEG take their quantiser from each picture.
  if (picture && (context->flags & AV_CODEC_FLAG_QSCALE)) {
    picture->quality = context->global_quality;
  }
  return ffmpeg().avcodec_send_frame(context, picture);
}

int receive_packet(AVCodecContext* context, AVPacket* packet) {
  return ffmpeg().avcodec_receive_packet(context, packet);
}

void rescale_packet(AVPacket* packet, AVRational from, AVRational to) {
  ffmpeg().av_packet_rescale_ts(packet, from, to);
}

void unref_packet(AVPacket* packet) { ffmpeg().av_packet_unref(packet); }

}  // namespace vastrel::movie_encoding

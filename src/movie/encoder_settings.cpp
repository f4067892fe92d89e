#include "movie/encoder_settings.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "movie/ffmpeg_library.h"

namespace vastrel::movie_encoding {
namespace {

constexpr int kMaxEncoderThreads = 4;
// x264's threads for each two the movie may use.
constexpr int kX264ThreadsPerTwo = 3;

}  // namespace

bool encoder_takes(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

AVPixelFormat pixel_format_for(const AVCodec* codec, bool lossless, std::int32_t width,
                               std::int32_t height) {
  static const AVPixelFormat kLossless[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0,
                                            AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRP};
  if (lossless) {
    for (AVPixelFormat f : kLossless) {
      if (encoder_takes(codec, f)) return f;
    }
  } else if (codec->id == AV_CODEC_ID_MJPEG) {
    // Motion JPEG is full-range YUV, as JPEG pictures are.
    if (encoder_takes(codec, AV_PIX_FMT_YUVJ420P)) return AV_PIX_FMT_YUVJ420P;
  } else {
    // x264 refuses 4:2:0 pictures of odd width or height.
    const bool even = width % 2 == 0 && height % 2 == 0;
    if ((even || codec->id != AV_CODEC_ID_H264) && encoder_takes(codec, AV_PIX_FMT_YUV420P)) {
      return AV_PIX_FMT_YUV420P;
    }
    if (encoder_takes(codec, AV_PIX_FMT_YUV444P)) return AV_PIX_FMT_YUV444P;
  }
  return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_NONE;
}

int quantiser_for(std::uint32_t quality) {
  if (quality > 10000) quality = 10000;
  return 1 + static_cast<int>((10000 - quality) * 30 / 10000);
}

int rate_factor_for(std::uint32_t quality, int worst) {
  if (quality > 10000) quality = 10000;
  return static_cast<int>((10000 - quality) * static_cast<std::uint32_t>(worst) / 10000);
}

namespace {

int chosen_movie_threads = 0;

}  // namespace

void set_movie_threads(int threads) { chosen_movie_threads = threads > 0 ? threads : 0; }

int movie_threads() {
  if (chosen_movie_threads > 0) return chosen_movie_threads;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

void set_encoder_threads(AVCodecContext* encoder, const AVCodec* codec, bool lossless) {
  if (codec->capabilities &
      (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) {
    // Four threads keep up with the renderer; each further one holds its own
    // pictures and context (a 1920-high MJPEG movie peaked at 705 MB with 15
    // threads and at 287 MB with 4, at the same speed).
    encoder->thread_count = std::min(kMaxEncoderThreads, movie_threads());
    // x264 is the slow part of its movies, and its frame threads wait on
    // each other's rows: it takes half as many threads again as it may use,
    // its own rule for the processor's count (a 1920-high movie: 2.1 s on
    // 22 threads, 2.5 s on 15, 6.6 s on 4, peaking at 2.0, 1.8 and 1.1 GB).
    // Its lossless stream keeps the four threads it was written with: the
    // frame threads' count changes its bytes, though not its pictures.
    if (codec->id == AV_CODEC_ID_H264 && !lossless) {
      encoder->thread_count = std::max(1, movie_threads() * kX264ThreadsPerTwo / 2);
    }
  }
}

void set_colour_description(AVCodecContext* encoder, AVPixelFormat format) {
  // libswscale converts RGB with the BT.601 matrix, limited range except
  // for the JPEG formats.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV444P) {
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
  } else if (format == AV_PIX_FMT_YUVJ420P) {
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
  }
}

FrameConverter::~FrameConverter() {
  ffmpeg().sws_freeContext(context_);
  ffmpeg().av_frame_free(&source_);
}

int FrameConverter::open(std::int32_t width, std::int32_t height, AVPixelFormat from,
                         AVPixelFormat to, int threads) {
  // Same size, so only the pixel format changes: point sampling with exact
  // rounding keeps RGB to RGB conversions lossless.
  context_ = ffmpeg().sws_alloc_context();
  source_ = ffmpeg().av_frame_alloc();
  if (!context_ || !source_) return AVERROR(ENOMEM);
  const std::int64_t flags =
      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
  const bool set = ffmpeg().av_opt_set_int(context_, "srcw", width, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "srch", height, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "src_format", from, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "dstw", width, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "dsth", height, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "dst_format", to, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "sws_flags", flags, 0) >= 0 &&
                   ffmpeg().av_opt_set_int(context_, "threads", threads, 0) >= 0;
  if (!set) return AVERROR(EINVAL);
  const int status = ffmpeg().sws_init_context(context_, nullptr, nullptr);
  if (status < 0) return status;
  source_->format = from;
  source_->width = width;
  source_->height = height;
  const int bytes_per_pixel =
      ffmpeg().av_get_padded_bits_per_pixel(ffmpeg().av_pix_fmt_desc_get(from)) / 8;
  source_bytes_ = static_cast<std::int64_t>(width) * height * bytes_per_pixel;
  return 0;
}

namespace {

void keep_caller_memory(void*, std::uint8_t*) {}

}  // namespace

bool FrameConverter::convert(const std::uint8_t* top_row, int stride, AVFrame* picture) {
  if (!context_) return false;
  // The threaded conversion takes a counted reference to its source; this
  // one lends the caller's rows for the call, without a copy.
  const std::uint8_t* lowest =
      stride < 0 ? top_row + static_cast<std::int64_t>(stride) * (source_->height - 1) : top_row;
  source_->buf[0] = ffmpeg().av_buffer_create(const_cast<std::uint8_t*>(lowest),
                                              static_cast<std::size_t>(source_bytes_),
                                              keep_caller_memory, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!source_->buf[0]) return false;
  source_->data[0] = const_cast<std::uint8_t*>(top_row);
  source_->linesize[0] = stride;
  const bool converted = ffmpeg().sws_scale_frame(context_, picture, source_) >= 0;
  ffmpeg().av_buffer_unref(&source_->buf[0]);
  source_->data[0] = nullptr;
  return converted;
}

}  // namespace vastrel::movie_encoding

#include "movie/encoder_settings.h"

namespace vastrel::movie_encoding {
namespace {

constexpr int kMaxEncoderThreads = 4;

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

void set_encoder_threads(AVCodecContext* encoder, const AVCodec* codec) {
  if (codec->capabilities &
      (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) {
    // Four threads keep up with the renderer; each further one holds its own
    // pictures and context (a 1920-high MJPEG movie peaked at 705 MB with 15
    // threads and at 287 MB with 4, at the same speed).
    encoder->thread_count = kMaxEncoderThreads;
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

SwsContext* exact_converter(std::int32_t width, std::int32_t height, AVPixelFormat from,
                            AVPixelFormat to) {
  // Same size, so only the pixel format changes: point sampling with exact
  // rounding keeps RGB to RGB conversions lossless.
  return sws_getContext(width, height, from, width, height, to,
                        SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP |
                            SWS_BITEXACT,
                        nullptr, nullptr, nullptr);
}

}  // namespace vastrel::movie_encoding

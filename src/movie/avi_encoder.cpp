#include <algorithm>
#include <climits>
#include <cstdint>

#include "movie/avifile_objects.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace vastrel::avifile {
namespace {

constexpr int kMaxEncoderThreads = 4;

bool encoder_takes(const AVCodec* codec, AVPixelFormat format) {
  if (!codec->pix_fmts) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

// The pixel format the encoder gets. Lossless encoders get RGB, so that the
// movie decodes to exactly the frames written; lossy ones get the 4:2:0 YUV
// that players expect, or 4:4:4 where 4:2:0 would need even sizes.
AVPixelFormat encoder_pixel_format(const AVCodec* codec, const Compressor& compressor,
                                   std::int32_t width, std::int32_t height) {
  static const AVPixelFormat kLossless[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0,
                                            AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRP};
  if (compressor.lossless) {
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

// dwQuality 0..10000 as an MPEG quantiser, 31 (worst) to 1 (best).
int quantiser_for(std::uint32_t quality) {
  if (quality > 10000) quality = 10000;
  return 1 + static_cast<int>((10000 - quality) * 30 / 10000);
}

// dwQuality 0..10000 as an x264 constant rate factor, 51 (worst) to 0.
int rate_factor_for(std::uint32_t quality) {
  if (quality > 10000) quality = 10000;
  return static_cast<int>((10000 - quality) * 51 / 10000);
}

}  // namespace

void free_encoder(AviStream* stream) {
  sws_freeContext(stream->scaler);
  stream->scaler = nullptr;
  for (AVFrame*& picture : stream->pictures) av_frame_free(&picture);
  stream->pictures.clear();
  avcodec_free_context(&stream->encoder);
}

Result mux_encoded(AviStream* stream) {
  AviStream* raw = stream->target;
  for (;;) {
    const int status = avcodec_receive_packet(stream->encoder, stream->packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return AVIERR_OK;
    if (status < 0) return AVIERR_COMPRESSOR;
    av_packet_rescale_ts(stream->packet, stream->encoder->time_base, raw->av_stream->time_base);
    const Result written = write_packet(raw, stream->packet);
    av_packet_unref(stream->packet);
    if (written != AVIERR_OK) return written;
  }
}

namespace {

Result open_encoder(AviStream* stream) {
  const Compressor& compressor = *stream->compressor;
  const AVCodec* codec = avcodec_find_encoder_by_name(compressor.encoder_name);
  if (!codec) return AVIERR_NOCOMPRESSOR;
  const std::int32_t width = stream->input.biWidth;
  const std::int32_t height = stream->input.biHeight;
  const AVPixelFormat pixel_format = encoder_pixel_format(codec, compressor, width, height);
  if (pixel_format == AV_PIX_FMT_NONE) return AVIERR_BADFORMAT;

  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  stream->encoder = encoder;
  if (!encoder) return AVIERR_MEMORY;

  const AviCompressOptions& options = stream->options;
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = pixel_format;
  encoder->time_base = stream->target->time_base;
  encoder->framerate = av_inv_q(encoder->time_base);
  encoder->codec_tag = compressor.fourcc;
  encoder->max_b_frames = 0;  // AVI has no room for reordered frames
  if (codec->capabilities &
      (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS)) {
    // Four threads keep up with the renderer; each further one holds its own
    // pictures and context (a 1920-high MJPEG movie peaked at 705 MB with 15
    // threads and at 287 MB with 4, at the same speed).
    encoder->thread_count = kMaxEncoderThreads;
  }
  // libswscale converts RGB with the BT.601 matrix, limited range except
  // for the JPEG formats.
  if (pixel_format == AV_PIX_FMT_YUV420P || pixel_format == AV_PIX_FMT_YUV444P) {
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
  } else if (pixel_format == AV_PIX_FMT_YUVJ420P) {
    encoder->color_range = AVCOL_RANGE_JPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
  }
  const bool data_rate =
      compressor.has_data_rate && (options.dwFlags & AVICOMPRESSF_DATARATE) &&
      options.dwBytesPerSecond > 0;
  if (data_rate) {
    encoder->bit_rate = static_cast<std::int64_t>(options.dwBytesPerSecond) * 8;
  }
  if (compressor.has_key_frames && (options.dwFlags & AVICOMPRESSF_KEYFRAMES) &&
      options.dwKeyFrameEvery > 0 && options.dwKeyFrameEvery <= INT_MAX) {
    encoder->gop_size = static_cast<int>(options.dwKeyFrameEvery);
    // Cinepak takes its key-frame interval from keyint_min.
    if (codec->id == AV_CODEC_ID_CINEPAK) encoder->keyint_min = encoder->gop_size;
  }
  AVDictionary* settings = nullptr;
  if (!stream->settings.empty()) av_dict_parse_string(&settings, stream->settings.c_str(), "=", ":", 0);
  if (compressor.has_quality && !data_rate) {
    if (codec->id == AV_CODEC_ID_H264) {
      av_dict_set_int(&settings, "crf", rate_factor_for(options.dwQuality), 0);
    } else {
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * quantiser_for(options.dwQuality);
    }
  }
  const int status = avcodec_open2(encoder, codec, &settings);
  av_dict_free(&settings);
  if (status < 0) return AVIERR_BADFORMAT;

  // As many pictures as frames can be in flight: one a thread, and one more.
  const int in_flight = std::max(1, encoder->thread_count) + 1;
  for (int i = 0; i < in_flight; ++i) {
    AVFrame* picture = av_frame_alloc();
    if (!picture) return AVIERR_MEMORY;
    stream->pictures.push_back(picture);
    picture->format = pixel_format;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 0) < 0) return AVIERR_MEMORY;
  }
  // Same size, so only the pixel format changes: point sampling with exact
  // rounding keeps RGB to RGB conversions lossless.
  stream->scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, pixel_format,
                                  SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                                      SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                                  nullptr, nullptr, nullptr);
  if (!stream->scaler) return AVIERR_BADFORMAT;

  AviStream* raw = stream->target;
  if (avcodec_parameters_from_context(raw->av_stream->codecpar, encoder) < 0) return AVIERR_MEMORY;
  raw->av_stream->codecpar->codec_tag = compressor.fourcc;
  return AVIERR_OK;
}

}  // namespace

Result compressed_set_format(AviStream* stream, const BitmapInfoHeader& header) {
  if (header.biSize < 40 || header.biPlanes != 1 || header.biBitCount != 24 ||
      header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight <= 0) {
    return AVIERR_BADFORMAT;
  }
  if (!frame_size_readable(header.biWidth, header.biHeight)) return AVIERR_BADSIZE;
  const std::int64_t row_bytes = bitmap_row_bytes(header.biWidth);
  const std::int64_t image_bytes = row_bytes * header.biHeight;
  if (image_bytes > INT32_MAX) return AVIERR_BADSIZE;
  if (header.biSizeImage != 0 && header.biSizeImage != image_bytes) return AVIERR_BADSIZE;
  AviStream* raw = stream->target;
  if (raw->format_set) return AVIERR_UNSUPPORTED;

  stream->input = header;
  stream->input.biSize = 40;
  stream->input.biSizeImage = static_cast<std::uint32_t>(image_bytes);
  stream->input_row_bytes = static_cast<std::int32_t>(row_bytes);
  Result result = is_full_frames(stream->compressor->fourcc) ? set_raw_format(raw, stream->input)
                                                             : open_encoder(stream);
  if (result == AVIERR_OK) result = start_file(raw->file);
  if (result != AVIERR_OK) {
    free_encoder(stream);
    return result;
  }
  raw->format_set = true;
  stream->format_set = true;
  return AVIERR_OK;
}

Result compressed_write(AviStream* stream, std::int64_t position, const void* data) {
  if (!stream->encoder) {
    // Full frames: the bitmap goes to the file as it is, from the caller's
    // memory.
    return write_borrowed(stream->target, stream->packet, position, data,
                          static_cast<std::int32_t>(stream->input.biSizeImage), AV_PKT_FLAG_KEY);
  }
  AVFrame* picture = stream->pictures[stream->next_picture];
  stream->next_picture = (stream->next_picture + 1) % stream->pictures.size();
  // Still held only by an encoder with more frames in flight than threads;
  // then it is copied.
  if (av_frame_make_writable(picture) < 0) return AVIERR_MEMORY;
  // Bottom-up rows: start at the last row in memory, the top of the picture,
  // and walk back.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint8_t* top_row =
      bytes + static_cast<std::int64_t>(stream->input_row_bytes) * (stream->input.biHeight - 1);
  const std::uint8_t* planes[1] = {top_row};
  const int strides[1] = {-stream->input_row_bytes};
  sws_scale(stream->scaler, planes, strides, 0, stream->input.biHeight, picture->data,
            picture->linesize);
  picture->pts = position;
  if (stream->encoder->flags & AV_CODEC_FLAG_QSCALE) {
    picture->quality = stream->encoder->global_quality;
  }
  if (avcodec_send_frame(stream->encoder, picture) < 0) return AVIERR_COMPRESSOR;
  return mux_encoded(stream);
}

}  // namespace vastrel::avifile

/*
 * Compresses 24-bit bitmaps and passes the packets to the raw stream that a compressed stream
 * targets. compressed_set_format comes first: it checks the bitmap layout, opens an encoder unless
 * the frames stay uncompressed, and starts the file. compressed_write then converts a bitmap into
 * a picture, sends it to the encoder and lets mux_encoded hand over whatever packets are ready. A
 * stream with no encoder is how compressed_write recognises full frames.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "movie/avifile_objects.h"
#include "movie/encoder_settings.h"
#include "movie/ffmpeg_library.h"

namespace vastrel::avifile {

// Also cleans up after an open_encoder that stopped halfway: FFmpeg's free functions accept null
// and set the pointers back to null.
void free_encoder(AviStream* stream) {
  stream->converter.reset();
  for (AVFrame*& picture : stream->pictures) ffmpeg().av_frame_free(&picture);
  stream->pictures.clear();
  ffmpeg().avcodec_free_context(&stream->encoder);
}

Result mux_encoded(AviStream* stream) {
  AviStream* raw = stream->target;
  for (;;) {
    const int status = ffmpeg().avcodec_receive_packet(stream->encoder, stream->packet);
    // EAGAIN means the encoder wants another picture first, EOF that it has been drained; neither
    // is a failure.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return AVIERR_OK;
    if (status < 0) return AVIERR_COMPRESSOR;
    // The muxer may have chosen another time base for its stream than the encoder counts in.
    ffmpeg().av_packet_rescale_ts(stream->packet, stream->encoder->time_base,
                                  raw->av_stream->time_base);
    const Result written = write_packet(raw, stream->packet);
    // Unreferenced before the result is checked, so a failed write does not keep the packet's
    // data.
    ffmpeg().av_packet_unref(stream->packet);
    if (written != AVIERR_OK) return written;
  }
}

namespace {

Result open_encoder(AviStream* stream) {
  const Compressor& compressor = *stream->compressor;
  const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name(compressor.encoder_name);
  if (!codec) return AVIERR_NOCOMPRESSOR;
  const std::int32_t width = stream->input.biWidth;
  const std::int32_t height = stream->input.biHeight;
  const AVPixelFormat pixel_format =
      movie_encoding::pixel_format_for(codec, compressor.lossless, width, height);
  if (pixel_format == AV_PIX_FMT_NONE) return AVIERR_BADFORMAT;

  AVCodecContext* encoder = ffmpeg().avcodec_alloc_context3(codec);
  // Stored in the stream at once, so that free_encoder finds it whichever later step fails.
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
  movie_encoding::set_encoder_threads(encoder, codec);
  movie_encoding::set_colour_description(encoder, pixel_format);
  const bool data_rate =
      compressor.has_data_rate && (options.dwFlags & AVICOMPRESSF_DATARATE) &&
      options.dwBytesPerSecond > 0;
  if (data_rate) {
    // Bytes to bits, widened first because the product can pass 32 bits: 250000 bytes a second
    // become 2000000 bits.
    encoder->bit_rate = static_cast<std::int64_t>(options.dwBytesPerSecond) * 8;
  }
  if (compressor.has_key_frames && (options.dwFlags & AVICOMPRESSF_KEYFRAMES) &&
      options.dwKeyFrameEvery > 0 && options.dwKeyFrameEvery <= INT_MAX) {
    encoder->gop_size = static_cast<int>(options.dwKeyFrameEvery);
    // Cinepak takes its key-frame interval from keyint_min.
    if (codec->id == AV_CODEC_ID_CINEPAK) encoder->keyint_min = encoder->gop_size;
  }
  AVDictionary* settings = nullptr;
  if (!stream->settings.empty())
    ffmpeg().av_dict_parse_string(&settings, stream->settings.c_str(), "=", ":", 0);
  // A data rate in force takes precedence, and the quality setting is then ignored.
  if (compressor.has_quality && !data_rate) {
    if (codec->id == AV_CODEC_ID_H264) {
      // Set after the settings string is parsed, so this value replaces a crf given there.
      ffmpeg().av_dict_set_int(
          &settings, "crf",
          movie_encoding::rate_factor_for(options.dwQuality, movie_encoding::kX264WorstRateFactor),
          0);
    } else {
      encoder->flags |= AV_CODEC_FLAG_QSCALE;
      encoder->global_quality = FF_QP2LAMBDA * movie_encoding::quantiser_for(options.dwQuality);
    }
  }
  const int status = ffmpeg().avcodec_open2(encoder, codec, &settings);
  // avcodec_open2 leaves the options it did not use in the dictionary, which has to be freed on
  // success and failure alike.
  ffmpeg().av_dict_free(&settings);
  if (status < 0) return AVIERR_BADFORMAT;

  // As many pictures as frames can be in flight: one a thread, and one more.
  const int in_flight = std::max(1, encoder->thread_count) + 1;
  for (int i = 0; i < in_flight; ++i) {
    AVFrame* picture = ffmpeg().av_frame_alloc();
    if (!picture) return AVIERR_MEMORY;
    stream->pictures.push_back(picture);
    picture->format = pixel_format;
    picture->width = width;
    picture->height = height;
    if (ffmpeg().av_frame_get_buffer(picture, 0) < 0) return AVIERR_MEMORY;
  }
  stream->converter.reset(new (std::nothrow) movie_encoding::FrameConverter());
  if (!stream->converter ||
      !stream->converter->open(width, height, AV_PIX_FMT_BGR24, pixel_format)) {
    return AVIERR_BADFORMAT;
  }

  AviStream* raw = stream->target;
  // Copied only after avcodec_open2, which is where an encoder fills in the extradata the file
  // needs.
  if (ffmpeg().avcodec_parameters_from_context(raw->av_stream->codecpar, encoder) < 0)
    return AVIERR_MEMORY;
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
  // Rows are padded to 4 bytes: a 5 × 3 picture has 16-byte rows and 48 bytes in all, so
  // biSizeImage must be 0 or 48. The 64-bit product lets the limit below be tested before
  // narrowing.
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
  // Both format_set flags stay false on failure, and an encoder opened above is released.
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
  // The pictures are used in turn: with four threads there are five, and index 4 is followed by 0.
  stream->next_picture = (stream->next_picture + 1) % stream->pictures.size();
  // Still held only by an encoder with more frames in flight than threads;
  // then it is copied.
  if (ffmpeg().av_frame_make_writable(picture) < 0) return AVIERR_MEMORY;
  // Bottom-up rows: start at the last row in memory, the top of the picture,
  // and walk back.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // With 16-byte rows and a height of 3 this is byte 32; the negative stride then reaches bytes 16
  // and 0.
  const std::uint8_t* top_row =
      bytes + static_cast<std::int64_t>(stream->input_row_bytes) * (stream->input.biHeight - 1);
  if (!stream->converter->convert(top_row, -stream->input_row_bytes, picture)) {
    return AVIERR_COMPRESSOR;
  }
  // The position is a frame number, counted in the encoder's time base.
  picture->pts = position;
  if (stream->encoder->flags & AV_CODEC_FLAG_QSCALE) {
    picture->quality = stream->encoder->global_quality;
  }
  if (ffmpeg().avcodec_send_frame(stream->encoder, picture) < 0) return AVIERR_COMPRESSOR;
  // Collecting the ready packets after each picture keeps the encoder able to accept the next one.
  return mux_encoded(stream);
}

}  // namespace vastrel::avifile

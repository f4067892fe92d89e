/*
 * Takes 24-bit bitmaps for a compressed stream and passes them on to its target, the raw stream in
 * the file. compressed_set_format must come first: it checks the bitmap's layout, sets up either
 * full frames or an encoder, and starts the file. compressed_write then handles one frame at a
 * time, and whether the encoder is open tells it which of the two ways to go. Failures of the
 * encoder are turned into AVI result codes on the way out.
 */
#include <cerrno>
#include <climits>
#include <cstdint>

#include "movie/avifile_objects.h"
#include "movie/ffmpeg_library.h"
#include "movie/movie_encoder.h"

namespace vastrel::avifile {

void free_encoder(AviStream* stream) { stream->encoder.release(); }

// The encoder learns only that the output failed, as EIO. The callback keeps write_packet's own
// result in written, so the caller gets the file's error and not a general compressor error.
Result encode_into_file(AviStream* stream, AVFrame* picture) {
  AviStream* raw = stream->target;
  Result written = AVIERR_OK;
  const movie_encoding::EncoderFailure failure =
      stream->encoder.encode(picture, raw->av_stream->time_base, [&](AVPacket* packet) {
        written = write_packet(raw, packet);
        return written == AVIERR_OK ? 0 : AVERROR(EIO);
      });
  if (failure.kind == movie_encoding::EncoderFailure::Kind::Output) return written;
  return failure ? AVIERR_COMPRESSOR : AVIERR_OK;
}

namespace {

// The kinds without a code of their own end the switch and come out as a bad format.
Result avi_error_for(const movie_encoding::EncoderFailure& failure) {
  using Kind = movie_encoding::EncoderFailure::Kind;
  switch (failure.kind) {
    case Kind::None: return AVIERR_OK;
    case Kind::NoEncoder: return AVIERR_NOCOMPRESSOR;
    case Kind::Memory: return AVIERR_MEMORY;
    case Kind::TooSmall: return AVIERR_BADSIZE;
    case Kind::Refused:
    case Kind::Encoder:
    case Kind::Output: break;
  }
  return AVIERR_BADFORMAT;
}

Result open_encoder(AviStream* stream) {
  const Compressor& compressor = *stream->compressor;
  const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name(compressor.encoder_name);
  if (!codec) return AVIERR_NOCOMPRESSOR;
  const AviCompressOptions& options = stream->options;
  movie_encoding::EncoderRequest request;
  request.encoder_name = compressor.encoder_name;
  request.abilities = {compressor.has_quality, compressor.has_key_frames, compressor.has_data_rate};
  request.width = stream->input.biWidth;
  request.height = stream->input.biHeight;
  // The choice depends on the frame's size as well as on the codec, and may find no format at all.
  request.pixel_format =
      movie_encoding::pixel_format_for(codec, compressor.lossless, request.width, request.height);
  if (request.pixel_format == AV_PIX_FMT_NONE) return AVIERR_BADFORMAT;
  request.time_base = stream->target->time_base;
  request.settings = stream->settings;
  request.quality = options.dwQuality;
  // Widened before the multiplication, so the product is formed in 64 bits: 500000 bytes per
  // second become 4000000 bits. Without its flag, the data rate or key-frame interval in the
  // options is ignored.
  if (options.dwFlags & AVICOMPRESSF_DATARATE)
    request.bits_per_second = static_cast<std::int64_t>(options.dwBytesPerSecond) * 8;
  if (options.dwFlags & AVICOMPRESSF_KEYFRAMES) request.key_frame_every = options.dwKeyFrameEvery;
  request.codec_tag = compressor.fourcc;
  request.reordered_frames = false;  // AVI has no room for reordered frames
  // Relies on AVIERR_OK being zero, so only a real error returns here.
  if (const Result error = avi_error_for(stream->encoder.open(request))) return error;

  AviStream* raw = stream->target;
  if (ffmpeg().avcodec_parameters_from_context(raw->av_stream->codecpar,
                                               stream->encoder.context()) < 0)
    return AVIERR_MEMORY;
  // Set after the copy above, which overwrites all of the stream's parameters.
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
  // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes 304, so 50
  // rows make 15200.
  const std::int64_t row_bytes = bitmap_row_bytes(header.biWidth);
  const std::int64_t image_bytes = row_bytes * header.biHeight;
  // The size is later passed on as a signed 32-bit number. A biSizeImage of 0 leaves it to be
  // computed; any other value must match exactly.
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
  // The file is started only once the raw stream has its format. The flags below are set last,
  // after every step has succeeded.
  if (result == AVIERR_OK) result = start_file(raw->file);
  if (result != AVIERR_OK) {
    free_encoder(stream);
    return result;
  }
  raw->format_set = true;
  stream->format_set = true;
  return AVIERR_OK;
}

// The caller's data must hold the whole padded bitmap, biSizeImage bytes, as neither path can
// check its length.
Result compressed_write(AviStream* stream, std::int64_t position, const void* data) {
  if (!stream->encoder.is_open()) {
    // Full frames: the bitmap goes to the file as it is, from the caller's
    // memory.
    return write_borrowed(stream->target, stream->packet, position, data,
                          static_cast<std::int32_t>(stream->input.biSizeImage), AV_PKT_FLAG_KEY);
  }
  // Bottom-up rows: start at the last row in memory, the top of the picture,
  // and walk back.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // With rows of 304 bytes and a height of 50, the top row starts at byte 14896, and the negative
  // stride steps back 304 bytes for each row further down the picture.
  const std::uint8_t* top_row =
      bytes + static_cast<std::int64_t>(stream->input_row_bytes) * (stream->input.biHeight - 1);
  AVFrame* picture = stream->encoder.convert(top_row, -stream->input_row_bytes, position);
  if (!picture) return AVIERR_COMPRESSOR;
  return encode_into_file(stream, picture);
}

}  // namespace vastrel::avifile

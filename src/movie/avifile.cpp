#include "movie/avifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vastrel::avifile {

struct AviFile {
  int references = 1;
  AVFormatContext* format = nullptr;  // the AVI muxer with its output opened
  bool has_stream = false;
  bool header_written = false;
  // A movie that would replace an existing file is written next to it and
  // renamed onto it only once it is complete; `temporary` is empty when the
  // movie goes straight to `target`.
  std::string target;
  std::string temporary;
  bool write_failed = false;  // a frame was lost: the movie is not the one asked for
};

struct AviStream {
  enum class Kind { Raw, Compressed };
  Kind kind = Kind::Raw;
  int references = 1;
  std::int64_t next_position = 0;
  bool format_set = false;

  // A raw stream: a stream of the file, written as it comes.
  AviFile* file = nullptr;  // holds a reference
  AVStream* av_stream = nullptr;
  AVRational time_base{1, 30};  // dwScale / dwRate

  // A compressed stream: encodes what it is given into `target`.
  AviStream* target = nullptr;  // holds a reference
  const Compressor* compressor = nullptr;
  AviCompressOptions options{};
  std::string settings;  // the encoder options attached by save_options
  BitmapInfoHeader input{};
  std::int32_t input_row_bytes = 0;
  AVCodecContext* encoder = nullptr;
  SwsContext* scaler = nullptr;
  // Encoders keep a reference to pictures they are still encoding (FFV1
  // does to the one before, frame threads to theirs), so each frame takes
  // the next of a few pictures made at set_format instead of a new one.
  std::vector<AVFrame*> pictures;
  std::size_t next_picture = 0;

  AVPacket* packet = nullptr;  // reused for every frame
};

namespace {

constexpr int kMaxEncoderThreads = 4;

// ---- Test seam -----------------------------------------------------------

struct PendingFailure {
  testing::Call call;
  Result error;
  int skip;
};

struct ServiceState {
  int open_inits = 0;
  int live_objects = 0;
  bool last_file_complete = true;
  std::vector<PendingFailure> failures;
  std::vector<std::string>* log = nullptr;
};

// Never destroyed: the global movie writer may still release a movie while
// the program's static objects go.
ServiceState& service() {
  static ServiceState* instance = new ServiceState();
  return *instance;
}

void record(const char* call) {
  if (service().log) service().log->emplace_back(call);
}

void record(const char* call, const char* detail) {
  if (service().log) service().log->push_back(std::string(call) + "|" + detail);
}

void record(const char* call, std::int64_t detail) {
  if (service().log) service().log->push_back(std::string(call) + "|" + std::to_string(detail));
}

// The injected failure for this call, or AVIERR_OK.
Result injected_failure(testing::Call call) {
  auto& failures = service().failures;
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip > 0) {
      --it->skip;
      return AVIERR_OK;
    }
    const Result error = it->error;
    failures.erase(it);
    return error;
  }
  return AVIERR_OK;
}

AviFile* new_file() {
  AviFile* file = new (std::nothrow) AviFile();
  if (file) ++service().live_objects;
  return file;
}

void delete_file(AviFile* file) {
  delete file;
  --service().live_objects;
}

AviStream* new_stream(AviStream::Kind kind) {
  AviStream* stream = new (std::nothrow) AviStream();
  if (!stream) return nullptr;
  stream->kind = kind;
  stream->packet = av_packet_alloc();
  if (!stream->packet) {
    delete stream;
    return nullptr;
  }
  ++service().live_objects;
  return stream;
}

void delete_stream(AviStream* stream) {
  av_packet_free(&stream->packet);
  delete stream;
  --service().live_objects;
}

// ---- Compressors ---------------------------------------------------------

constexpr std::uint32_t kFourccMjpg = make_fourcc('M', 'J', 'P', 'G');
constexpr std::uint32_t kFourccHfyu = make_fourcc('H', 'F', 'Y', 'U');
constexpr std::uint32_t kFourccFfv1 = make_fourcc('F', 'F', 'V', '1');
constexpr std::uint32_t kFourccUlrg = make_fourcc('U', 'L', 'R', 'G');
constexpr std::uint32_t kFourccCvid = make_fourcc('c', 'v', 'i', 'd');
constexpr std::uint32_t kFourccFmp4 = make_fourcc('F', 'M', 'P', '4');
constexpr std::uint32_t kFourccH264 = make_fourcc('H', '2', '6', '4');

// Every compressor this program knows, in the order the dialog lists them.
// The quality, key-frame and data-rate columns say which settings the
// encoder honours.
const Compressor kKnownCompressors[] = {
    {0, "raw", nullptr, "Full Frames (Uncompressed)", true, false, false, false},
    {kFourccMjpg, "mjpeg", "mjpeg", "Motion JPEG (MJPG)", false, true, false, true},
    {kFourccHfyu, "huffyuv", "huffyuv", "Huffyuv lossless (HFYU)", true, false, false, false},
    {kFourccFfv1, "ffv1", "ffv1", "FFV1 lossless (FFV1)", true, false, true, false},
    {kFourccUlrg, "utvideo", "utvideo", "Ut Video RGB lossless (ULRG)", true, false, false, false},
    {kFourccCvid, "cinepak", "cinepak", "Cinepak (cvid)", false, false, true, false},
    {kFourccFmp4, "mpeg4", "mpeg4", "MPEG-4 Part 2 (FMP4)", false, true, true, true},
    {kFourccH264, "h264", "libx264", "H.264 (H264)", false, true, true, true},
};

// What save_options attaches for each encoder: settings that make its
// movies play widely and encode with libavcodec's threads.
const char* encoder_settings_for(const Compressor& compressor) {
  // FFV1 version 3 splits frames into slices, which is what its threads use.
  if (compressor.fourcc == kFourccFfv1) return "level=3:slicecrc=1";
  if (compressor.fourcc == kFourccH264) return "preset=medium";
  return "";
}

// ---- Sizes ---------------------------------------------------------------

// Bytes of one row of a 24-bit bitmap: 3 × width rounded up to 4.
std::int64_t bitmap_row_bytes(std::int64_t width) { return ((width * 24 + 31) / 32) * 4; }

bool is_full_frames(std::uint32_t fourcc) { return fourcc == 0 || fourcc == kFourccDib; }

// ---- Muxing --------------------------------------------------------------

// Writes the AVI header once the one stream knows its format.
Result start_file(AviFile* file) {
  AVDictionary* muxer_options = nullptr;
  // BI_RGB frames go in bottom row first, as Windows stores them, and the
  // header says so with a positive biHeight.
  av_dict_set(&muxer_options, "flipped_raw_rgb", "1", 0);
  const int status = avformat_write_header(file->format, &muxer_options);
  av_dict_free(&muxer_options);
  if (status < 0) return AVIERR_FILEWRITE;
  file->header_written = true;
  return AVIERR_OK;
}

Result write_packet(AviStream* raw, AVPacket* packet) {
  packet->stream_index = raw->av_stream->index;
  return av_write_frame(raw->file->format, packet) < 0 ? AVIERR_FILEWRITE : AVIERR_OK;
}

// Writes bytes the caller owns as one packet; the muxer copies them out
// before this returns.
Result write_borrowed(AviStream* raw, AVPacket* packet, std::int64_t position, const void* data,
                      std::int32_t size, int packet_flags) {
  packet->data = static_cast<std::uint8_t*>(const_cast<void*>(data));
  packet->size = size;
  packet->pts = packet->dts = position;
  packet->duration = 1;
  packet->flags = packet_flags;
  const Result result = write_packet(raw, packet);
  packet->data = nullptr;
  packet->size = 0;
  return result;
}

// Sets a raw stream's codec from a bitmap header (BI_RGB 24-bit only).
Result set_raw_format(AviStream* raw, const BitmapInfoHeader& header) {
  if (header.biCompression != BI_RGB || header.biBitCount != 24 || header.biPlanes != 1 ||
      header.biWidth <= 0 || header.biHeight <= 0) {
    return AVIERR_BADFORMAT;
  }
  AVCodecParameters* codec = raw->av_stream->codecpar;
  codec->codec_type = AVMEDIA_TYPE_VIDEO;
  codec->codec_id = AV_CODEC_ID_RAWVIDEO;
  codec->codec_tag = 0;  // BI_RGB
  codec->format = AV_PIX_FMT_BGR24;
  codec->width = header.biWidth;
  codec->height = header.biHeight;
  codec->bits_per_coded_sample = 24;
  return AVIERR_OK;
}

// ---- Encoding ------------------------------------------------------------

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

void free_encoder(AviStream* stream) {
  sws_freeContext(stream->scaler);
  stream->scaler = nullptr;
  for (AVFrame*& picture : stream->pictures) av_frame_free(&picture);
  stream->pictures.clear();
  avcodec_free_context(&stream->encoder);
}

// Sends what the encoder has ready to the file.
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

Result compressed_set_format(AviStream* stream, const BitmapInfoHeader& header) {
  if (header.biSize < 40 || header.biPlanes != 1 || header.biBitCount != 24 ||
      header.biCompression != BI_RGB || header.biWidth <= 0 || header.biHeight <= 0) {
    return AVIERR_BADFORMAT;
  }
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

void drop_stream(AviStream* stream);
void drop_file(AviFile* file);

void destroy_file(AviFile* file) {
  // The index and the header's counts go in at the end; a failure there, or
  // in flushing what the muxer still holds, leaves the movie incomplete.
  bool complete = file->header_written && av_write_trailer(file->format) == 0;
  complete = avio_closep(&file->format->pb) == 0 && complete;
  if (!file->temporary.empty()) {
    // Only a complete movie replaces the file that was there.
    complete = complete && !file->write_failed && std::rename(file->temporary.c_str(), file->target.c_str()) == 0;
    if (!complete) unlink(file->temporary.c_str());
  }
  service().last_file_complete = complete;
  avformat_free_context(file->format);
  delete_file(file);
}

// A free name for the temporary movie in the folder of `path`, created empty
// with the existing file's permissions; empty when none can be made.
std::string make_temporary_next_to(const std::string& path, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  std::string name = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     ".vastrel-movie-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  fchmod(fd, mode & 07777);
  ::close(fd);
  return name;
}

void destroy_stream(AviStream* stream) {
  if (stream->kind == AviStream::Kind::Compressed) {
    if (stream->encoder && stream->target->file->header_written) {
      // Drain what the encoder still holds (threads, look-ahead).
      if (avcodec_send_frame(stream->encoder, nullptr) >= 0) mux_encoded(stream);
    }
    free_encoder(stream);
    drop_stream(stream->target);
  } else {
    drop_file(stream->file);
  }
  delete_stream(stream);
}

// One reference less; the last one destroys the object. The releases that
// one object makes of another go through here, unrecorded.
std::uint32_t drop_reference(int& references) {
  return references > 0 ? static_cast<std::uint32_t>(--references) : 0;
}

void drop_stream(AviStream* stream) {
  if (drop_reference(stream->references) == 0) destroy_stream(stream);
}

void drop_file(AviFile* file) {
  if (drop_reference(file->references) == 0) destroy_file(file);
}

}  // namespace

// ---- The calls -------------------------------------------------------------

void file_init() {
  record("file_init");
  if (service().open_inits++ == 0) av_log_set_level(AV_LOG_ERROR);
}

void file_exit() {
  record("file_exit");
  if (service().open_inits > 0) --service().open_inits;
}

Result file_open(AviFile** file, const char* path, std::uint32_t mode, const void* handler) {
  record("file_open");
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!path) return AVIERR_BADPARAM;
  if (handler || !(mode & OF_CREATE) || !(mode & (OF_WRITE | OF_READWRITE))) {
    return AVIERR_UNSUPPORTED;
  }
  if (const Result error = injected_failure(testing::Call::FileOpen)) return error;

  AviFile* opened = new_file();
  if (!opened) return AVIERR_MEMORY;
  if (avformat_alloc_output_context2(&opened->format, nullptr, "avi", nullptr) < 0) {
    delete_file(opened);
    return AVIERR_MEMORY;
  }
  // An existing movie (or any regular file) is replaced only by a complete
  // new one: until then the new movie is a temporary file beside it. Other
  // targets (a new name, a device) are written directly.
  opened->target = path;
  struct stat existing {};
  if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (access(path, W_OK) != 0) {
      avformat_free_context(opened->format);
      delete_file(opened);
      return AVIERR_FILEOPEN;
    }
    opened->temporary = make_temporary_next_to(path, existing.st_mode);
    if (opened->temporary.empty()) {
      avformat_free_context(opened->format);
      delete_file(opened);
      return AVIERR_FILEOPEN;
    }
  }
  // "file:" keeps a path with a colon from naming some other protocol. The
  // share mode has no counterpart here.
  const std::string url =
      std::string("file:") + (opened->temporary.empty() ? opened->target : opened->temporary);
  if (avio_open(&opened->format->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) {
    if (!opened->temporary.empty()) unlink(opened->temporary.c_str());
    avformat_free_context(opened->format);
    delete_file(opened);
    return AVIERR_FILEOPEN;
  }
  // Every frame goes to the file before stream_write returns, so that a
  // full disk fails the write of the frame that did not fit, not one that
  // comes later while the earlier ones are lost in a buffer.
  opened->format->flush_packets = 1;
  opened->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  *file = opened;
  return AVIERR_OK;
}

Result file_create_stream(AviFile* file, AviStream** stream, const AviStreamInfo* info) {
  record("file_create_stream");
  if (!stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (!file) return AVIERR_BADHANDLE;
  if (!info || info->dwScale == 0 || info->dwRate == 0 || info->dwScale > INT_MAX ||
      info->dwRate > INT_MAX) {
    return AVIERR_BADPARAM;
  }
  // One video stream a file.
  if (info->fccType != streamtypeVIDEO || file->has_stream) return AVIERR_UNSUPPORTED;
  if (const Result error = injected_failure(testing::Call::FileCreateStream)) return error;

  AviStream* created = new_stream(AviStream::Kind::Raw);
  if (!created) return AVIERR_MEMORY;
  created->av_stream = avformat_new_stream(file->format, nullptr);
  if (!created->av_stream) {
    delete_stream(created);
    return AVIERR_MEMORY;
  }
  created->time_base = {static_cast<int>(info->dwScale), static_cast<int>(info->dwRate)};
  created->av_stream->time_base = created->time_base;
  created->av_stream->avg_frame_rate = av_inv_q(created->time_base);
  created->av_stream->r_frame_rate = created->av_stream->avg_frame_rate;
  created->file = file;
  ++file->references;
  file->has_stream = true;
  *stream = created;
  return AVIERR_OK;
}

std::intptr_t save_options(ws::Window owner, std::uint32_t flags, int count,
                           AviStream** streams, AviCompressOptions** options) {
  (void)owner;
  record("save_options");
  if (count < 1 || !streams || !options) return 0;
  std::vector<ws::CompressorChoice> choices;
  for (const Compressor& c : available_compressors()) {
    choices.push_back({c.fourcc, c.title, c.has_quality,
                       c.has_key_frames && (flags & ICMF_CHOOSE_KEYFRAME),
                       c.has_data_rate && (flags & ICMF_CHOOSE_DATARATE)});
  }
  bool all_confirmed = true;
  for (int i = 0; i < count; ++i) {
    AviCompressOptions* chosen = options[i];
    if (!chosen) continue;
    // The dialog starts from the options it is given, or from the defaults
    // when none were ever chosen.
    ws::CompressionDialogValues values;
    if (chosen->dwFlags & AVICOMPRESSF_VALID) {
      values.fourcc = is_full_frames(chosen->fccHandler) ? 0 : chosen->fccHandler;
      values.quality = chosen->dwQuality;
      values.key_frame_every = chosen->dwKeyFrameEvery;
      values.bytes_per_second = chosen->dwBytesPerSecond;
      values.key_frames_chosen = chosen->dwFlags & AVICOMPRESSF_KEYFRAMES;
      values.data_rate_chosen = chosen->dwFlags & AVICOMPRESSF_DATARATE;
    } else {
      values.quality = kDefaultQuality;
    }
    const bool confirmed = ws::run_compression_dialog(choices, &values);
    all_confirmed = all_confirmed && confirmed;
    options_from_dialog_values(values, confirmed, chosen);
  }
  return all_confirmed ? 1 : 0;
}

void save_options_free(int count, AviCompressOptions** options) {
  if (!options) return;
  for (int i = 0; i < count; ++i) {
    if (!options[i]) continue;
    av_freep(&options[i]->lpParms);
    av_freep(&options[i]->lpFormat);
    options[i]->cbParms = 0;
    options[i]->cbFormat = 0;
  }
}

void options_from_dialog_values(const ws::CompressionDialogValues& values, bool confirmed,
                                AviCompressOptions* options) {
  save_options_free(1, &options);
  options->fccType = streamtypeVIDEO;
  options->fccHandler = values.fourcc;
  options->dwQuality = values.quality;
  options->dwKeyFrameEvery = values.key_frame_every;
  options->dwBytesPerSecond = values.bytes_per_second;
  options->dwFlags = (confirmed ? AVICOMPRESSF_VALID : 0) |
                     (values.key_frames_chosen ? AVICOMPRESSF_KEYFRAMES : 0) |
                     (values.data_rate_chosen ? AVICOMPRESSF_DATARATE : 0);
  const Compressor* compressor = find_compressor(options->fccHandler);
  const char* settings = compressor ? encoder_settings_for(*compressor) : "";
  if (*settings) {
    const std::size_t size = std::strlen(settings) + 1;
    if (void* attached = av_malloc(size)) {
      std::memcpy(attached, settings, size);
      options->lpParms = attached;
      options->cbParms = static_cast<std::uint32_t>(size);
    }
  }
}

Result make_compressed_stream(AviStream** compressed, AviStream* source,
                              const AviCompressOptions* options, const void* handler) {
  record("make_compressed_stream");
  if (!compressed) return AVIERR_BADPARAM;
  *compressed = nullptr;
  if (!source || source->kind != AviStream::Kind::Raw) return AVIERR_BADHANDLE;
  if (!options) return AVIERR_BADPARAM;
  if (handler || source->format_set) return AVIERR_UNSUPPORTED;
  const Compressor* compressor = find_compressor(options->fccHandler);
  if (!compressor) return AVIERR_NOCOMPRESSOR;
  if (const Result error = injected_failure(testing::Call::MakeCompressedStream)) return error;

  AviStream* created = new_stream(AviStream::Kind::Compressed);
  if (!created) return AVIERR_MEMORY;
  created->target = source;
  ++source->references;
  created->compressor = compressor;
  created->options = *options;
  created->options.lpParms = nullptr;  // the copy below is the stream's own
  created->options.lpFormat = nullptr;
  if (options->lpParms && options->cbParms > 0) {
    const char* text = static_cast<const char*>(options->lpParms);
    created->settings.assign(text, strnlen(text, options->cbParms));
  }
  *compressed = created;
  return AVIERR_OK;
}

Result stream_set_format(AviStream* stream, std::int32_t position, const void* format,
                         std::int32_t size) {
  record("stream_set_format");
  if (!stream) return AVIERR_BADHANDLE;
  if (!format || size < static_cast<std::int32_t>(sizeof(BitmapInfoHeader))) return AVIERR_BADSIZE;
  // Formats that change mid-stream are not offered.
  if (position != 0 || stream->format_set) return AVIERR_UNSUPPORTED;
  BitmapInfoHeader header;
  std::memcpy(&header, format, sizeof header);
  if (const Result error = injected_failure(testing::Call::StreamSetFormat)) return error;

  if (stream->kind == AviStream::Kind::Compressed) return compressed_set_format(stream, header);
  if (header.biSizeImage != 0 &&
      header.biSizeImage != bitmap_row_bytes(header.biWidth) * header.biHeight) {
    return AVIERR_BADSIZE;
  }
  if (const Result error = set_raw_format(stream, header)) return error;
  if (const Result error = start_file(stream->file)) return error;
  stream->format_set = true;
  return AVIERR_OK;
}

Result stream_write(AviStream* stream, std::int32_t start, std::int32_t samples,
                    const void* data, std::int32_t size, std::uint32_t flags,
                    std::int32_t* samples_written, std::int32_t* bytes_written) {
  record("stream_write", static_cast<std::int64_t>(start));
  if (samples_written) *samples_written = 0;
  if (bytes_written) *bytes_written = 0;
  if (!stream) return AVIERR_BADHANDLE;
  if (!stream->format_set) return AVIERR_BADFORMAT;
  const std::int64_t position = start == -1 ? stream->next_position : start;
  if (samples != 1 || !data || position < stream->next_position) return AVIERR_BADPARAM;
  if (const Result error = injected_failure(testing::Call::StreamWrite)) return error;

  Result result;
  if (stream->kind == AviStream::Kind::Compressed) {
    if (size < static_cast<std::int64_t>(stream->input.biSizeImage)) return AVIERR_BADSIZE;
    result = compressed_write(stream, position, data);
  } else {
    if (size <= 0) return AVIERR_BADSIZE;
    result = write_borrowed(stream, stream->packet, position, data, size,
                            (flags & AVIIF_KEYFRAME) ? AV_PKT_FLAG_KEY : 0);
  }
  if (result != AVIERR_OK) {
    AviStream* raw = stream->kind == AviStream::Kind::Compressed ? stream->target : stream;
    raw->file->write_failed = true;
    return result;
  }
  stream->next_position = position + 1;
  if (samples_written) *samples_written = 1;
  if (bytes_written) *bytes_written = size;
  return AVIERR_OK;
}

std::uint32_t stream_release(AviStream* stream) {
  if (!stream) return 0;
  record("stream_release", stream->kind == AviStream::Kind::Raw ? "raw" : "compressed");
  const std::uint32_t left = drop_reference(stream->references);
  if (left == 0) destroy_stream(stream);
  return left;
}

bool last_file_complete() { return service().last_file_complete; }

std::uint32_t file_release(AviFile* file) {
  if (!file) return 0;
  record("file_release");
  const std::uint32_t left = drop_reference(file->references);
  if (left == 0) destroy_file(file);
  return left;
}

// ---- Compressors -----------------------------------------------------------

const std::vector<Compressor>& available_compressors() {
  static const std::vector<Compressor> available = [] {
    std::vector<Compressor> list;
    for (const Compressor& c : kKnownCompressors) {
      if (!c.encoder_name || avcodec_find_encoder_by_name(c.encoder_name)) list.push_back(c);
    }
    return list;
  }();
  return available;
}

const Compressor* find_compressor(std::uint32_t fourcc) {
  if (is_full_frames(fourcc)) fourcc = 0;
  for (const Compressor& c : available_compressors()) {
    if (c.fourcc == fourcc) return &c;
  }
  return nullptr;
}

const Compressor* find_compressor_by_name(const std::string& short_name) {
  for (const Compressor& c : available_compressors()) {
    if (short_name == c.short_name) return &c;
  }
  return nullptr;
}

// ---- Tests -----------------------------------------------------------------

namespace testing {

void fail_call(Call call, Result error, int skip) {
  service().failures.push_back({call, error, skip});
}

void reset() {
  service().failures.clear();
  service().log = nullptr;
}

void record_calls(std::vector<std::string>* log) { service().log = log; }

int open_inits() { return service().open_inits; }

int live_objects() { return service().live_objects; }

}  // namespace testing

}  // namespace vastrel::avifile

/*
 * Turns bottom-up BGR frames into a movie file by way of libavcodec and libavformat. open() sets
 * up the muxer context, then the encoder, then the output file, and writes the header. A frame
 * then passes through convert() (padding, flip, pixel format), encode() (by way of the palette
 * filters for GIF) and send_packets() to the muxer. A GIF needs analyse_frame() for its frames and
 * then end_analysis() before write_frame(). A failed frame sets broken_, which lasts until the
 * next open() and keeps close() from completing the movie; close() drains the encoder, writes the
 * trailer and settles what becomes of the file.
 */
#include "movie/movie_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/interruption.h"
#include "movie/avifile_objects.h"
#include "movie/encoder_settings.h"
#include "movie/ffmpeg_library.h"

namespace vastrel {
namespace {

// libvpx's and SVT-AV1's quantiser scale.
constexpr int kVpxWorstRateFactor = 63;

std::string av_message(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  ffmpeg().av_strerror(status, text, sizeof text);
  return text;
}

// Looks at the codec alone; open_encoder pads only when the pixel format is 4:2:0 as well, because
// only halved colour planes need even sides.
bool needs_even_size(const AVCodec* codec) {
  // x264 and SVT-AV1 refuse 4:2:0 pictures of odd sizes; libvpx takes them.
  return codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_AV1;
}

// What the encoder of a codec gets in this container.
AVPixelFormat pixel_format_in(const MovieContainerInfo& container, const MovieCodec& codec,
                              const AVCodec* encoder, std::int32_t width, std::int32_t height) {
  // The container decides first, so H.264 is 4:2:0 in MP4 whatever the codec's lossless flag says,
  // while in Matroska and AVI the choice is left to the codec below.
  switch (container.container) {
    case MovieContainer::Gif: return AV_PIX_FMT_PAL8;
    case MovieContainer::WebP: return AV_PIX_FMT_BGRA;
    case MovieContainer::Mp4:
    case MovieContainer::WebM: return AV_PIX_FMT_YUV420P;  // what browsers and phones play
    case MovieContainer::Matroska:
    case MovieContainer::Avi: break;
  }
  if (!codec.encoder_name) return AV_PIX_FMT_BGR24;  // full frames
  if (encoder->id == AV_CODEC_ID_VP9 || encoder->id == AV_CODEC_ID_AV1) return AV_PIX_FMT_YUV420P;
  return movie_encoding::pixel_format_for(encoder, codec.lossless, width, height);
}

}  // namespace

// Constructor and destructor are defined here because the header only declares FrameConverter, and
// the unique_ptr needs its full type to delete it.
MovieWriter::MovieWriter() = default;
MovieWriter::~MovieWriter() { release(); }

// Returns false so that callers can report and leave in one statement. Pass 0 when no library call
// gave a status; only a negative one gets FFmpeg's text appended. A later failure overwrites the
// earlier message.
bool MovieWriter::fail(const std::string& what, int av_status) {
  error_ = av_status < 0 ? what + ": " + av_message(av_status) : what;
  return false;
}

// Runs from the destructor, from abandon(), at the start of open() and on failure, so it has to
// cope with a half-built movie. error_, frames_written_ and the movie's size are left alone, so
// they can still be read after close().
void MovieWriter::release() {
  if (format_) {
    // The output belongs to MovieFile, so the context lets go of it before either is ended.
    format_->pb = nullptr;
    ffmpeg().avformat_free_context(format_);
    format_ = nullptr;
  }
  // This gives up whatever is still open, so a caller that wants Keep or Remove must call finish()
  // itself before release().
  output_.finish(MovieFile::Ending::Abandon);
  // The stream was owned by the format context and went with it.
  stream_ = nullptr;
  ffmpeg().avcodec_free_context(&encoder_);
  converter_.reset();
  ffmpeg().av_packet_free(&packet_);
  for (AVFrame*& picture : pictures_) ffmpeg().av_frame_free(&picture);
  pictures_.clear();
  ffmpeg().av_frame_free(&mapped_);
  palette_.clear();
}

bool MovieWriter::needs_analysis() const { return gif_; }

void MovieWriter::abandon() { release(); }

// Called by libavformat when the muxer opens a file by itself, as MP4's faststart does while the
// trailer is written. The writer's output must therefore still be open at that moment.
int MovieWriter::open_reader(AVFormatContext* format, AVIOContext** io, const char* url,
                             int flags, AVDictionary** options) {
  (void)url;  // the muxer asks for its own output again; nothing else is opened
  (void)options;
  *io = nullptr;
  // A second writer on the same file would disturb the first, so only plain reading is granted.
  if (flags != AVIO_FLAG_READ) return AVERROR(EPERM);
  auto* writer = static_cast<MovieWriter*>(format->opaque);
  *io = writer->output_.open_reader();
  return *io ? 0 : AVERROR(errno);
}

int MovieWriter::close_reader(AVFormatContext* format, AVIOContext* io) {
  (void)format;
  MovieFile::close_reader(io);
  return 0;
}

bool MovieWriter::open(const char* path, const MovieSettings& settings, std::int32_t width,
                       std::int32_t height) {
  // A movie still open in this object is given up first. The message is cleared after that, so
  // error() speaks of the new movie only.
  release();
  error_.clear();
  broken_ = false;
  header_written_ = false;
  frames_written_ = 0;
  next_pts_ = 0;
  width_ = width;
  height_ = height;
  gif_ = settings.container->container == MovieContainer::Gif;
  if (!load_ffmpeg())
    return fail("FFmpeg's libraries cannot be loaded: " + ffmpeg_load_failure(), 0);
  // The encoders' and filters' reports of their work are not for the user.
  if (ffmpeg().av_log_get_level() > AV_LOG_ERROR) ffmpeg().av_log_set_level(AV_LOG_ERROR);
  if (width <= 0 || height <= 0) return fail("a movie needs a picture", 0);

  // The muxer is chosen by name and the path is not handed to libavformat, which would read a
  // prefix such as "http:" as a protocol.
  int status = ffmpeg().avformat_alloc_output_context2(&format_, nullptr, settings.container->muxer,
                                                       nullptr);
  if (status < 0) return fail("no muxer for " + std::string(settings.container->extension), status);
  // The encoder first: one that refuses the size leaves no file behind.
  if (!open_encoder(settings)) {
    release();
    return false;
  }
  if (!output_.open(path)) {
    // The reason is copied before release(), whose own calls may change errno.
    const std::string reason = std::strerror(errno);
    release();
    return fail(std::string("cannot write ") + path + ": " + reason, 0);
  }
  format_->pb = output_.io();
  // Tells libavformat that the caller supplied pb and that it must not close it.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Each packet reaches the file before write_frame returns, so that a full
  // disk fails the frame that did not fit.
  format_->flush_packets = 1;
  format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  // Whatever the muxer opens again is this file, read back.
  format_->opaque = this;
  format_->io_open = open_reader;
  format_->io_close2 = close_reader;

  AVDictionary* muxer_options = nullptr;
  switch (settings.container->container) {
    case MovieContainer::Mp4:
      ffmpeg().av_dict_set(&muxer_options, "movflags", "+faststart", 0);
      break;
    case MovieContainer::Matroska:
      // Full frames travel as a Windows bitmap in Matroska, as in AVI.
      if (!settings.codec->encoder_name)
        ffmpeg().av_dict_set(&muxer_options, "allow_raw_vfw", "1", 0);
      break;
    case MovieContainer::Gif:
    case MovieContainer::WebP:
      ffmpeg().av_dict_set(&muxer_options, "loop", "0", 0);  // for ever
      break;
    case MovieContainer::WebM:
    case MovieContainer::Avi:
      break;
  }
  // The muxer may replace stream_->time_base here, which is why send_packets() rescales every
  // packet. Options it did not recognise remain in the dictionary, which is freed on success and
  // failure alike.
  status = ffmpeg().avformat_write_header(format_, &muxer_options);
  ffmpeg().av_dict_free(&muxer_options);
  if (status < 0) {
    format_->pb = nullptr;
    // Must precede release(), which would end the file with Abandon and so leave a new one behind.
    output_.finish(MovieFile::Ending::Remove);  // nothing of a movie in it
    release();
    return fail(std::string("cannot start ") + path, status);
  }
  // Lets write_frame() and the trailer go ahead; libavformat allows neither packets nor a trailer
  // before a successful header.
  header_written_ = true;
  return true;
}

// Needs format_ to exist already, since the container's flags shape the encoder and the stream is
// added to it. On failure it leaves what it allocated for open() to release.
bool MovieWriter::open_encoder(const MovieSettings& settings) {
  const MovieCodec& codec = *settings.codec;
  const MovieContainerInfo& container = *settings.container;
  const char* encoder_name = codec.encoder_name ? codec.encoder_name : "rawvideo";
  const AVCodec* encoder = ffmpeg().avcodec_find_encoder_by_name(encoder_name);
  if (!encoder) return fail(std::string("no encoder ") + encoder_name + " here", 0);
  const AVPixelFormat pixel_format = pixel_format_in(container, codec, encoder, width_, height_);
  const bool pad = pixel_format == AV_PIX_FMT_YUV420P && needs_even_size(encoder);
  // Rounds up to the next even number: 641 becomes 642, and 640 stays 640.
  movie_width_ = pad ? (width_ + 1) / 2 * 2 : width_;
  movie_height_ = pad ? (height_ + 1) / 2 * 2 : height_;

  encoder_ = ffmpeg().avcodec_alloc_context3(encoder);
  packet_ = ffmpeg().av_packet_alloc();
  if (!encoder_ || !packet_) return fail("not enough memory for the encoder", 0);
  encoder_->width = movie_width_;
  encoder_->height = movie_height_;
  encoder_->pix_fmt = pixel_format;
  // Timestamps are plain frame numbers in this unit: at 30 frames a second, frame 45 is shown at
  // 1.5 s.
  encoder_->time_base = {1, settings.frames_per_second};
  encoder_->framerate = {settings.frames_per_second, 1};
  encoder_->sample_aspect_ratio = {1, 1};
  // Containers such as MP4 and Matroska keep the codec's headers once, in the stream's
  // description, instead of in the packets. The encoder has to know this before it is opened.
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  movie_encoding::set_encoder_threads(encoder_, encoder);
  movie_encoding::set_colour_description(encoder_, pixel_format);

  const bool data_rate = codec.has_data_rate && settings.data_rate_kbps > 0;
  // The setting counts kilobytes, the encoder bits: 100 becomes 819200 bits a second. The cast
  // comes first because the product would wrap in 32 bits from 524288 upwards.
  if (data_rate) encoder_->bit_rate = static_cast<std::int64_t>(settings.data_rate_kbps) * 1024 * 8;
  if (codec.has_key_frames && settings.key_frame_every > 0) {
    encoder_->gop_size = static_cast<int>(settings.key_frame_every);
    // Cinepak's encoder takes its key frame distance from keyint_min rather than from gop_size.
    if (encoder->id == AV_CODEC_ID_CINEPAK) encoder_->keyint_min = encoder_->gop_size;
  }
  AVDictionary* options = nullptr;
  // The AVI codecs keep their AVI settings (FFV1's slices, x264's preset).
  if (const avifile::Compressor* avi = avifile::find_compressor_by_name(codec.name)) {
    // These go in before the switch below, so a key set in both places ends up with the value from
    // the switch.
    const char* avi_settings = avifile::encoder_settings_for(*avi);
    if (*avi_settings) ffmpeg().av_dict_parse_string(&options, avi_settings, "=", ":", 0);
  }
  // A data rate wins over a quality: the two would ask the encoder for conflicting things.
  const bool quality = codec.has_quality && !data_rate;
  switch (encoder->id) {
    case AV_CODEC_ID_H264:
      if (quality) {
        ffmpeg().av_dict_set_int(
            &options, "crf",
            movie_encoding::rate_factor_for(settings.quality, movie_encoding::kX264WorstRateFactor),
            0);
      }
      if (pixel_format == AV_PIX_FMT_YUV420P) ffmpeg().av_dict_set(&options, "profile", "high", 0);
      break;
    case AV_CODEC_ID_VP9:
      if (quality) {
        ffmpeg().av_dict_set_int(
            &options, "crf", movie_encoding::rate_factor_for(settings.quality, kVpxWorstRateFactor),
            0);
        encoder_->bit_rate = 0;  // constant quality
      }
      // libvpx's default, the slowest search, takes minutes for a short movie.
      ffmpeg().av_dict_set(&options, "deadline", "good", 0);
      ffmpeg().av_dict_set(&options, "cpu-used", "4", 0);
      ffmpeg().av_dict_set(&options, "row-mt", "1", 0);
      break;
    case AV_CODEC_ID_AV1:
      if (quality) {
        ffmpeg().av_dict_set_int(
            &options, "crf", movie_encoding::rate_factor_for(settings.quality, kVpxWorstRateFactor),
            0);
      }
      ffmpeg().av_dict_set(&options, "preset", "8", 0);
      break;
    case AV_CODEC_ID_WEBP:
      // Tests quality_given rather than `quality`, because the setting's default of 7500 would
      // otherwise make every WebP lossy. A given 7500 becomes 75 on libwebp's scale of 0 to 100.
      if (settings.quality_given) {
        ffmpeg().av_dict_set(&options, "lossless", "0", 0);
        ffmpeg().av_dict_set(&options, "quality", std::to_string(settings.quality / 100).c_str(),
                             0);
      } else {
        ffmpeg().av_dict_set(&options, "lossless", "1", 0);
      }
      break;
    default:
      if (quality) {
        // Without this flag the encoder ignores global_quality, which counts in lambda units;
        // FF_QP2LAMBDA converts the quantiser to them.
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        encoder_->global_quality = FF_QP2LAMBDA * movie_encoding::quantiser_for(settings.quality);
      }
      break;
  }
  // Everything set on encoder_ above has to be in place by now. Options the encoder did not use
  // remain in the dictionary and are freed with it.
  const int status = ffmpeg().avcodec_open2(encoder_, encoder, &options);
  ffmpeg().av_dict_free(&options);
  if (status < 0) {
    return fail(std::string("the encoder ") + encoder_name + " refused a " +
                    std::to_string(movie_width_) + " x " + std::to_string(movie_height_) + " movie",
                status);
  }

  stream_ = ffmpeg().avformat_new_stream(format_, nullptr);
  if (!stream_) return fail("not enough memory for the movie", 0);
  // Only a wish: the header may settle on another unit.
  stream_->time_base = encoder_->time_base;
  stream_->avg_frame_rate = encoder_->framerate;
  stream_->r_frame_rate = encoder_->framerate;
  // Has to follow avcodec_open2, which fills in the codec headers that are copied to the stream
  // here.
  if (ffmpeg().avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
    return fail("not enough memory for the movie", 0);
  }

  // GIF's frames go to the palette as BGRA and come back as PAL8.
  const AVPixelFormat picture_format = gif_ ? AV_PIX_FMT_BGRA : pixel_format;
  // One picture for each encoder thread and one to fill: 8 threads give 9 pictures. A thread count
  // of 0 is treated as 1. For GIF the pictures go to the palette filters instead, and two take
  // turns.
  const int in_flight = gif_ ? 2 : std::max(1, encoder_->thread_count) + 1;
  for (int i = 0; i < in_flight; ++i) {
    AVFrame* picture = ffmpeg().av_frame_alloc();
    if (!picture) return fail("not enough memory for the movie", 0);
    pictures_.push_back(picture);
    picture->format = picture_format;
    picture->width = movie_width_;
    picture->height = movie_height_;
    if (ffmpeg().av_frame_get_buffer(picture, 0) < 0)
      return fail("not enough memory for the movie", 0);
  }
  converter_.reset(new (std::nothrow) movie_encoding::FrameConverter());
  if (!converter_ ||
      !converter_->open(movie_width_, movie_height_, AV_PIX_FMT_BGR24, picture_format)) {
    return fail("no conversion into the encoder's pixel format", 0);
  }
  if (movie_width_ != width_ || movie_height_ != height_) {
    try {
      padded_.assign(static_cast<std::size_t>(movie_width_) * movie_height_ * 3, 0);
    } catch (const std::bad_alloc&) {
      return fail("not enough memory for the movie", 0);
    }
  }
  if (gif_) {
    // Gets no buffer of its own: palette_.next() fills it, and encode() unreferences it after each
    // frame.
    mapped_ = ffmpeg().av_frame_alloc();
    if (!mapped_ || !palette_.start(movie_width_, movie_height_, encoder_->time_base)) {
      return fail("cannot set up the palette filters", 0);
    }
  }
  return true;
}

AVFrame* MovieWriter::convert(const std::uint8_t* pixels) {
  const std::uint8_t* frame = pixels;
  if (!padded_.empty()) {
    // Bottom row first: the extra row below the picture, a copy of its
    // bottom row, comes first; each row ends in a copy of its last pixel.
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    const std::size_t padded_row = static_cast<std::size_t>(movie_width_) * 3;
    const std::int32_t extra_rows = movie_height_ - height_;
    for (std::int32_t y = 0; y < movie_height_; ++y) {
      // Heights of 3 padded to 4 give one extra row, so rows 0, 1, 2 and 3 are taken from rows 0,
      // 0, 1 and 2.
      const std::int32_t from = y < extra_rows ? 0 : y - extra_rows;
      std::uint8_t* to = padded_.data() + y * padded_row;
      std::memcpy(to, pixels + from * row, row);
      for (std::size_t x = row; x < padded_row; x += 3) std::memcpy(to + x, to + row - 3, 3);
    }
    frame = padded_.data();
  }
  AVFrame* picture = pictures_[next_picture_];
  next_picture_ = (next_picture_ + 1) % pictures_.size();
  // If the encoder still holds this picture, FFmpeg gives it a fresh buffer here, so the new frame
  // cannot overwrite one still being encoded. That allocation can fail.
  if (ffmpeg().av_frame_make_writable(picture) < 0) return nullptr;
  // The last row in memory is the top of the picture: start there and walk
  // back.
  const int row_bytes = movie_width_ * 3;
  // The negative stride turns the picture the right way up. With 4 rows of 642 pixels, a row is
  // 1926 bytes and reading starts at byte 5778, the last row.
  if (!converter_->convert(frame + static_cast<std::int64_t>(row_bytes) * (movie_height_ - 1),
                           -row_bytes, picture)) {
    return nullptr;
  }
  picture->pts = next_pts_++;
  return picture;
}

bool MovieWriter::analyse_frame(const std::uint8_t* pixels) {
  // A call refused here sets no message, so error() still tells of the failure that broke the
  // movie.
  if (!gif_ || broken_) return false;
  AVFrame* picture = convert(pixels);
  if (!picture || !palette_.add(picture)) {
    broken_ = true;
    return fail("the palette filters failed", 0);
  }
  return true;
}

bool MovieWriter::end_analysis() {
  if (!gif_ || broken_) return false;
  // The same frames come again through write_frame() and must be numbered from 0 once more.
  next_pts_ = 0;
  if (!palette_.make_palette()) {
    broken_ = true;
    return fail("the palette filters failed", 0);
  }
  return true;
}

// Takes out every packet the encoder has ready. Doing so after each frame sent also keeps the
// encoder from refusing the next one because its output is full.
bool MovieWriter::send_packets() {
  for (;;) {
    int status = ffmpeg().avcodec_receive_packet(encoder_, packet_);
    // EAGAIN means that the encoder wants more frames first, EOF that it is fully drained; neither
    // is a failure.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) return fail("the encoder failed", status);
    // From frame numbers to the muxer's unit: in Matroska's milliseconds, frames 1, 2 and 3 at 30
    // a second become 33, 67 and 100.
    ffmpeg().av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    status = ffmpeg().av_write_frame(format_, packet_);
    // av_write_frame leaves the packet with the caller, so it is released whether or not the write
    // succeeded.
    ffmpeg().av_packet_unref(packet_);
    if (status < 0) {
      // The file's own errno, such as a full disk, tells more than the muxer's status, so it is
      // preferred where there is one.
      const int saved = output_.error();
      return fail("writing the movie failed", saved ? AVERROR(saved) : status);
    }
  }
}

// A null picture means that no more will come and drains what is held back. close() sends it once,
// after the last frame.
bool MovieWriter::encode(AVFrame* picture) {
  if (gif_) {
    if (!palette_.map(picture)) return fail("the palette filters failed", 0);
    bool failed = false;
    // One picture in may give no frame or several out, so the loop takes what is there. It ends
    // both when nothing is ready and on an error, and `failed` tells them apart.
    while (palette_.next(mapped_, &failed)) {
      const int status = ffmpeg().avcodec_send_frame(encoder_, mapped_);
      ffmpeg().av_frame_unref(mapped_);
      if (status < 0) return fail("the encoder failed", status);
      if (!send_packets()) return false;
    }
    if (failed) return fail("the palette filters failed", 0);
    if (picture) return true;
    // The palette's last frames are in the encoder: drain it too.
    const int status = ffmpeg().avcodec_send_frame(encoder_, nullptr);
    if (status < 0) return fail("the encoder failed", status);
    return send_packets();
  }
  const int status = ffmpeg().avcodec_send_frame(encoder_, picture);
  if (status < 0) return fail("the encoder failed", status);
  return send_packets();
}

bool MovieWriter::write_frame(const std::uint8_t* pixels) {
  if (!header_written_ || broken_) return false;
  AVFrame* picture = convert(pixels);
  if (!picture) {
    broken_ = true;
    return fail("not enough memory for a frame", 0);
  }
  if (!encode(picture)) {
    broken_ = true;
    return false;
  }
  // Counts frames the encoder accepted, even if their packets are still to come. close() removes
  // the file when this is 0.
  ++frames_written_;
  return true;
}

bool MovieWriter::close() {
  // Also the answer to a second close(), since the first one frees format_.
  if (!format_) return false;
  if (frames_written_ == 0) {
    // A movie that never got its first frame leaves no file behind (and a
    // file it would have replaced stays).
    format_->pb = nullptr;
    output_.finish(MovieFile::Ending::Remove);
    release();
    return false;
  }
  bool complete = header_written_ && !broken_;
  // Encoders hold frames back for reordering and threading; without this the movie would lose its
  // last ones.
  if (complete) complete = encode(nullptr);  // drains the palette and the encoder
  if (complete) {
    // Comes after the last packet and while the output is still attached, because MP4 writes its
    // index here and reads the media back through open_reader() to move it.
    const int status = ffmpeg().av_write_trailer(format_);
    if (status < 0) {
      const int saved = output_.error();
      // fail() returns false, which marks the movie as incomplete while still letting the file be
      // ended below.
      complete = fail("ending the movie failed", saved ? AVERROR(saved) : status);
    }
  }
  format_->pb = nullptr;
  ffmpeg().avformat_free_context(format_);
  format_ = nullptr;
  // A movie that a signal cut short replaces no file, as in the AVI service.
  const bool keep = complete && !interruption_requested();
  const bool kept = output_.finish(keep ? MovieFile::Ending::Keep : MovieFile::Ending::Abandon);
  if (complete && !kept) complete = fail("the movie could not be completed on disk", 0);
  // Follows finish(), because release() ends an output still open with Abandon.
  release();
  return complete;
}

}  // namespace vastrel

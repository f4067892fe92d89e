#include "movie/movie_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "movie/avifile_objects.h"
#include "movie/ffmpeg_library.h"
#include "movie/webp_animation.h"

namespace vastrel {
namespace {

// Looks at the codec alone; open_encoder pads only when the pixel format is 4:2:0 as well, because
// only halved colour planes need even sides.
bool needs_even_size(const AVCodec* codec) {
  // x264 and SVT-AV1 refuse 4:2:0 pictures of odd sizes; libvpx takes them.
  return codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_AV1;
}

// What the encoder of a codec gets in this container.
AVPixelFormat pixel_format_in(const MovieContainerInfo& container, const MovieCodec& codec,
                              const AVCodec* encoder, std::int32_t width, std::int32_t height) {
  if (container.pixel_format != AV_PIX_FMT_NONE) return container.pixel_format;
  if (!codec.encoder_name) return AV_PIX_FMT_BGR24;  // full frames
  // What players take; odd sizes are padded (needs_even_size), as in MP4.
  if (encoder->id == AV_CODEC_ID_VP9 || encoder->id == AV_CODEC_ID_AV1 ||
      encoder->id == AV_CODEC_ID_H264) {
    return AV_PIX_FMT_YUV420P;
  }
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

void MovieWriter::release() {
  if (format_) {
    format_->pb = nullptr;
    ffmpeg().avformat_free_context(format_);
    format_ = nullptr;
  }
  output_.finish(MovieFile::Ending::Abandon);
  stream_ = nullptr;
  audio_.release();
  has_audio_ = false;
  encoder_.release();
  padded_.reset();
  retimed_webp_ = {};
  ffmpeg().av_frame_free(&mapped_);
  palette_.clear();
}

bool MovieWriter::needs_analysis() const { return gif_; }

void MovieWriter::abandon() { release(); }

int MovieWriter::open_reader(AVFormatContext* format, AVIOContext** io, const char* url, int flags,
                             AVDictionary** options) {
  (void)url;  // the muxer asks for its own output again; nothing else is opened
  (void)options;
  *io = nullptr;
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
  release();
  error_.clear();
  broken_ = false;
  header_written_ = false;
  frames_written_ = 0;
  frames_in_file_ = 0;
  removed_ = false;
  container_ = settings.container;
  next_pts_ = 0;
  width_ = width;
  height_ = height;
  gif_ = settings.container->container == MovieContainer::Gif;
  webp_ = settings.container->container == MovieContainer::WebP;
  frames_per_second_ = settings.frames_per_second;
  if (!load_ffmpeg())
    return fail("FFmpeg's libraries cannot be loaded: " + ffmpeg_load_failure(), 0);
  // The encoders' and filters' reports of their work are not for the user.
  if (ffmpeg().av_log_get_level() > AV_LOG_ERROR) ffmpeg().av_log_set_level(AV_LOG_ERROR);
  if (width <= 0 || height <= 0) return fail("a movie needs a picture", 0);

  int status = ffmpeg().avformat_alloc_output_context2(&format_, nullptr, settings.container->muxer,
                                                       nullptr);
  if (status < 0) return fail("no muxer for " + std::string(settings.container->extension), status);
  // The encoder first: one that refuses the size leaves no file behind.
  if (!open_encoder(settings)) {
    release();
    return false;
  }
  if (settings.audio) {
    const char* encoder = settings.container->container == MovieContainer::Mp4   ? "aac"
                          : settings.container->container == MovieContainer::Avi ? "pcm_s16le"
                                                                                 : "libopus";
    if (!audio_.add_to(format_, settings.audio, settings.audio_time_base, encoder)) {
      const std::string why = audio_.error();
      release();
      return fail("the clip's sound: " + why, 0);
    }
    has_audio_ = true;
  }
  if (!output_.open(path)) {
    const std::string reason = std::strerror(errno);
    release();
    return fail(std::string("cannot write ") + path + ": " + reason, 0);
  }
  format_->pb = output_.io();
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
  ffmpeg().av_dict_parse_string(&muxer_options, settings.container->muxer_options, "=", ":", 0);
  status = ffmpeg().avformat_write_header(format_, &muxer_options);
  ffmpeg().av_dict_free(&muxer_options);
  if (status < 0) {
    format_->pb = nullptr;
    output_.finish(MovieFile::Ending::Remove);  // nothing of a movie in it
    release();
    return fail(std::string("cannot start ") + path, status);
  }
  header_written_ = true;
  return true;
}

bool MovieWriter::open_encoder(const MovieSettings& settings) {
  const MovieCodec& codec = *settings.codec;
  const MovieContainerInfo& container = *settings.container;
  encoder_name_ = codec.encoder_name ? codec.encoder_name : "rawvideo";
  const AVCodec* encoder = ffmpeg().avcodec_find_encoder_by_name(encoder_name_);
  if (!encoder) return fail(std::string("no encoder ") + encoder_name_ + " here", 0);
  const AVPixelFormat pixel_format = pixel_format_in(container, codec, encoder, width_, height_);
  const bool pad = pixel_format == AV_PIX_FMT_YUV420P && needs_even_size(encoder);
  movie_width_ = pad ? (width_ + 1) / 2 * 2 : width_;
  movie_height_ = pad ? (height_ + 1) / 2 * 2 : height_;

  movie_encoding::EncoderRequest request;
  request.encoder_name = encoder_name_;
  request.abilities = {codec.has_quality, codec.has_key_frames, codec.has_data_rate};
  request.pixel_format = pixel_format;
  // GIF's frames go to the palette as BGRA and come back as PAL8.
  request.picture_format = gif_ ? AV_PIX_FMT_BGRA : pixel_format;
  request.width = movie_width_;
  request.height = movie_height_;
  request.time_base = {1, settings.frames_per_second};
  if (settings.time_base.num > 0 && settings.time_base.den > 0) {
    request.time_base = settings.time_base;
    request.frame_rate = settings.frame_rate;
  }
  // The AVI codecs keep their AVI settings (FFV1's slices, x264's preset).
  if (const avifile::Compressor* avi = avifile::find_compressor_by_name(codec.name)) {
    request.settings = avifile::encoder_settings_for(*avi);
  }
  request.quality = settings.quality;
  // WebP is lossless unless a quality is asked for.
  request.quality_asked = container.container != MovieContainer::WebP || settings.quality_given;
  request.bits_per_second = static_cast<std::int64_t>(settings.data_rate_kbps) * 1024 * 8;
  request.key_frame_every = settings.key_frame_every;
  request.global_header = format_->oformat->flags & AVFMT_GLOBALHEADER;
  request.square_pixels = true;
  request.h264_high_profile = pixel_format == AV_PIX_FMT_YUV420P;
  const movie_encoding::EncoderFailure failure = encoder_.open(request);
  if (failure) {
    return fail(movie_encoding::describe(failure, encoder_name_, movie_width_, movie_height_), 0);
  }

  stream_ = ffmpeg().avformat_new_stream(format_, nullptr);
  if (!stream_) return fail("not enough memory for the movie", 0);
  const AVCodecContext* context = encoder_.context();
  stream_->time_base = context->time_base;
  stream_->avg_frame_rate = context->framerate;
  stream_->r_frame_rate = context->framerate;
  if (ffmpeg().avcodec_parameters_from_context(stream_->codecpar, context) < 0) {
    return fail("not enough memory for the movie", 0);
  }
  if (pad) {
    const std::size_t bytes = static_cast<std::size_t>(movie_width_) * movie_height_ * 3;
    padded_.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!padded_) {
      return fail("memory ran out: " + std::to_string((bytes + (1 << 20) - 1) >> 20) +
                      " MiB asked for a padded frame",
                  0);
    }
  }
  if (gif_) {
    mapped_ = ffmpeg().av_frame_alloc();
    if (!mapped_ || !palette_.start(movie_width_, movie_height_, context->time_base)) {
      return fail("cannot set up the palette filters", 0);
    }
  }
  return true;
}

AVFrame* MovieWriter::convert(const std::uint8_t* pixels, std::int64_t pts) {
  const std::uint8_t* frame = pixels;
  if (padded_) {
    // Bottom row first: the extra row below the picture, a copy of its
    // bottom row, comes first; each row ends in a copy of its last pixel.
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    const std::size_t padded_row = static_cast<std::size_t>(movie_width_) * 3;
    const std::int32_t extra_rows = movie_height_ - height_;
    for (std::int32_t y = 0; y < movie_height_; ++y) {
      const std::int32_t from = y < extra_rows ? 0 : y - extra_rows;
      std::uint8_t* to = padded_.get() + y * padded_row;
      std::memcpy(to, pixels + from * row, row);
      for (std::size_t x = row; x < padded_row; x += 3) std::memcpy(to + x, to + row - 3, 3);
    }
    frame = padded_.get();
  }
  // The last row in memory is the top of the picture: start there and walk
  // back.
  const int row_bytes = movie_width_ * 3;
  return encoder_.convert(frame + static_cast<std::int64_t>(row_bytes) * (movie_height_ - 1),
                          -row_bytes, pts);
}

bool MovieWriter::analyse_frame(const std::uint8_t* pixels) {
  if (!gif_ || broken_) return false;
  AVFrame* picture = convert(pixels, next_pts_++);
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

bool MovieWriter::send(AVFrame* picture) {
  const movie_encoding::EncoderFailure failure =
      encoder_.encode(picture, stream_->time_base, [this](AVPacket* packet) {
        packet->stream_index = stream_->index;
        if (has_audio_) return ffmpeg().av_interleaved_write_frame(format_, packet);
        if (!webp_ || packet->size == 0) return ffmpeg().av_write_frame(format_, packet);
        // libwebp's whole animation, assembled at the end: retimed, then
        // written from here instead of the packet's own bytes.
        if (!retime_webp_animation(packet->data, static_cast<std::size_t>(packet->size),
                                   frames_written_, frames_per_second_, movie_width_, movie_height_,
                                   &retimed_webp_)) {
          return AVERROR_INVALIDDATA;
        }
        std::uint8_t* const own_data = packet->data;
        const int own_size = packet->size;
        packet->data = retimed_webp_.data();
        packet->size = static_cast<int>(retimed_webp_.size());
        const int status = ffmpeg().av_write_frame(format_, packet);
        packet->data = own_data;
        packet->size = own_size;
        return status;
      });
  if (!failure) return true;
  if (failure.kind == movie_encoding::EncoderFailure::Kind::Output) {
    const int saved = output_.error();
    return fail("writing the movie failed", saved ? AVERROR(saved) : failure.av_status);
  }
  return fail(movie_encoding::describe(failure, encoder_name_, movie_width_, movie_height_), 0);
}

bool MovieWriter::encode(AVFrame* picture) {
  if (!gif_) return send(picture);
  if (!palette_.map(picture)) return fail("the palette filters failed", 0);
  bool failed = false;
  while (palette_.next(mapped_, &failed)) {
    const bool sent = send(mapped_);
    ffmpeg().av_frame_unref(mapped_);
    if (!sent) return false;
  }
  if (failed) return fail("the palette filters failed", 0);
  // After the palette's last frames, the encoder's are drained too.
  return picture ? true : send(nullptr);
}

bool MovieWriter::write_frame(const std::uint8_t* pixels) {
  return write_frame(pixels, next_pts_++);
}

bool MovieWriter::write_frame(const std::uint8_t* pixels, std::int64_t pts) {
  if (!header_written_ || broken_) return false;
  AVFrame* picture = convert(pixels, pts);
  if (!picture) {
    broken_ = true;
    return fail("not enough memory for a frame", 0);
  }
  if (!encode(picture)) {
    broken_ = true;
    return false;
  }
  ++frames_written_;
  return true;
}

bool MovieWriter::write_audio(AVPacket* packet) {
  if (!header_written_ || broken_ || !has_audio_) return false;
  const auto write = [this](AVPacket* p) {
    return ffmpeg().av_interleaved_write_frame(format_, p);
  };
  if (audio_.write(packet, write)) return true;
  broken_ = true;
  const int saved = output_.error();
  return fail(saved ? "writing the movie failed" : audio_.error(), saved ? AVERROR(saved) : 0);
}

std::string MovieWriter::audio_description() const {
  return has_audio_ ? audio_.description() : std::string();
}

std::int32_t MovieWriter::count_frames_in_file() const {
  AVIOContext* io = output_.open_reader();
  AVFormatContext* reader = io ? ffmpeg().avformat_alloc_context() : nullptr;
  AVPacket* packet = ffmpeg().av_packet_alloc();
  std::int32_t frames = 0;
  if (reader && packet) {
    reader->pb = io;
    reader->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A demuxer's notes on the cut-off end are not for the user.
    const int level = ffmpeg().av_log_get_level();
    ffmpeg().av_log_set_level(AV_LOG_QUIET);
    if (ffmpeg().avformat_open_input(&reader, nullptr, nullptr, nullptr) == 0) {
      while (ffmpeg().av_read_frame(reader, packet) >= 0) {
        // The video is the first stream; a clip's sound may follow.
        if (packet->stream_index == 0 && !(packet->flags & AV_PKT_FLAG_CORRUPT)) ++frames;
        ffmpeg().av_packet_unref(packet);
      }
      ffmpeg().avformat_close_input(&reader);
    } else {
      reader = nullptr;  // freed by avformat_open_input
    }
    ffmpeg().av_log_set_level(level);
  }
  if (reader) ffmpeg().avformat_free_context(reader);
  ffmpeg().av_packet_free(&packet);
  MovieFile::close_reader(io);
  return std::min(frames, frames_written_);
}

MovieFile::Ending MovieWriter::ending_for(bool complete) {
  // A movie that a signal cut short replaces no file, as in the AVI service.
  MovieFile::Ending ending = MovieFile::ending_for(frames_written_, complete);
  if (ending == MovieFile::Ending::Keep) frames_in_file_ = frames_written_;
  if (ending == MovieFile::Ending::Abandon && !output_.replaces()) {
    if (complete) {
      frames_in_file_ = frames_written_;  // finished with the frames it has
    } else if (container_->plays_cut_short) {
      frames_in_file_ = count_frames_in_file();
      if (frames_in_file_ == 0) ending = MovieFile::Ending::Remove;
    } else {
      ending = MovieFile::Ending::Remove;
    }
  }
  removed_ = ending == MovieFile::Ending::Remove && !output_.replaces();
  return ending;
}

bool MovieWriter::close() {
  if (!format_) return false;
  // A movie that never got its first frame is not complete.
  bool complete = header_written_ && !broken_ && frames_written_ > 0;
  if (complete) complete = encode(nullptr);  // drains the palette and the encoder
  if (complete && has_audio_) {
    const auto write = [this](AVPacket* p) {
      return ffmpeg().av_interleaved_write_frame(format_, p);
    };
    if (!audio_.finish(write)) {
      const int saved = output_.error();
      complete =
          fail(saved ? "writing the movie failed" : audio_.error(), saved ? AVERROR(saved) : 0);
    }
  }
  if (complete && gif_) {
    // The GIF muxer times each frame by the next one's; the last one's
    // delay is set here, so that the delays add up to the movie's length.
    const std::int64_t last_delay = frame_start(frames_written_, frames_per_second_, 100) -
                                    frame_start(frames_written_ - 1, frames_per_second_, 100);
    ffmpeg().av_opt_set_int(format_->priv_data, "final_delay", last_delay, 0);
  }
  if (complete) {
    const int status = ffmpeg().av_write_trailer(format_);
    if (status < 0) {
      const int saved = output_.error();
      complete = fail("ending the movie failed", saved ? AVERROR(saved) : status);
    }
  }
  format_->pb = nullptr;
  ffmpeg().avformat_free_context(format_);
  format_ = nullptr;
  const bool kept = output_.finish(ending_for(complete));
  if (complete && !kept) complete = fail("the movie could not be completed on disk", 0);
  release();
  return complete;
}

}  // namespace vastrel

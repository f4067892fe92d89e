#pragma once

// The movies of the command line beyond AVI: MP4, WebM, Matroska, animated
// GIF and animated WebP, on libavformat's muxers and libavcodec's encoders,
// written through MovieFile (an existing file is replaced only by a complete
// movie). Frames come in as the renderer makes them: 24-bit blue-green-red
// rows, bottom row first, 3 × width bytes a row.
//
// MP4 is H.264 High profile (or AV1) in 4:2:0 with its index before the media
// (faststart), so that browsers start playing at once; an odd width or
// height, which 4:2:0 H.264 and AV1 cannot take, is padded with a copy of
// the last column or row. WebM is VP9 (or AV1), 4:2:0. Matroska takes the AVI
// codecs with their AVI settings, and VP9 and AV1; there H.264 is High profile
// 4:2:0 too, padded as in MP4. GIF is one palette for the
// movie (gif_palette.h), looping forever. WebP loops forever and is lossless
// unless a quality is given.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movie/audio_track.h"
#include "movie/gif_palette.h"
#include "movie/movie_encoder.h"
#include "movie/movie_file.h"
#include "movie/movie_formats.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace vastrel {

struct MovieSettings {
  const MovieContainerInfo* container = nullptr;
  const MovieCodec* codec = nullptr;
  std::int32_t frames_per_second = 30;
  std::uint32_t quality = 7500;       // 0..10000, for codecs with a quality setting
  bool quality_given = false;         // WebP: lossy only when a quality is asked for
  std::uint32_t key_frame_every = 0;  // 0: the encoder's own choice
  std::uint32_t data_rate_kbps = 0;   // 0: a quality, not a data rate
  // A clip's frames keep their own times: write_frame's pts counts in
  // time_base, and frame_rate is their average rate. 0/1: one frame every
  // 1 / frames_per_second.
  AVRational time_base{0, 1};
  AVRational frame_rate{0, 1};
  // A clip's sound, its packets given to write_audio (null: none): copied
  // where the container takes its codec, else encoded again, AAC in MP4,
  // Opus in WebM and Matroska.
  const struct AVCodecParameters* audio = nullptr;
  AVRational audio_time_base{1, 1};
};

class MovieWriter {
 public:
  MovieWriter();
  // A movie never closed is discarded: a file it would replace keeps its
  // content.
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Starts a movie of width × height frames at `path` (taken literally: no
  // protocol prefixes). False, with error() saying why and nothing held,
  // when it cannot be started.
  bool open(const char* path, const MovieSettings& settings, std::int32_t width,
            std::int32_t height);
  // GIF's palette is made from every frame before the first is written:
  // such a movie takes each frame first through analyse_frame, then, after
  // end_analysis, through write_frame.
  bool needs_analysis() const;
  bool analyse_frame(const std::uint8_t* pixels);
  bool end_analysis();
  // Appends one frame. False: the frame is lost (error() says why) and the
  // movie cannot be completed.
  bool write_frame(const std::uint8_t* pixels);
  // The same, the frame shown at `pts` (settings.time_base units, rising
  // from frame to frame).
  bool write_frame(const std::uint8_t* pixels, std::int64_t pts);
  // One packet of the sound (settings.audio_time_base, counted from the
  // first frame). False: the movie cannot be completed, as for a frame.
  bool write_audio(AVPacket* packet);
  // "copied (aac)", "encoded again as libopus"; empty without sound.
  std::string audio_description() const;
  // Ends the movie. True when it is complete at its path; false, with
  // error(), when not (a file that was there keeps its content).
  bool close();
  // Gives the movie up: a file it would replace keeps its content; a new
  // file keeps what was written of it.
  void abandon();

  std::int32_t frames_written() const { return frames_written_; }
  // After close: the whole frames that the file at the path holds (all of
  // them when complete; for a new movie cut short, those a reader finds in
  // it), and whether a new file was taken away: one that got no frame, or
  // an MP4 or WebP cut short, which plays nowhere.
  std::int32_t frames_in_file() const { return frames_in_file_; }
  bool removed() const { return removed_; }
  // The movie's picture size: the frames', or one more where the codec
  // needs even sizes.
  std::int32_t movie_width() const { return movie_width_; }
  std::int32_t movie_height() const { return movie_height_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& what, int av_status);
  bool open_encoder(const MovieSettings& settings);
  // The rendered frame in the encoder's (or the palette's) pixel format, in
  // the next of the pictures.
  AVFrame* convert(const std::uint8_t* pixels, std::int64_t pts);
  bool encode(AVFrame* picture);
  // One picture (null: the end) through the encoder into the file.
  bool send(AVFrame* picture);
  void release();
  // How the file ends at close, `complete` or not; sets frames_in_file_
  // and removed_.
  MovieFile::Ending ending_for(bool complete);
  // The frames a reader finds in the file written so far.
  std::int32_t count_frames_in_file() const;
  static int open_reader(AVFormatContext* format, struct AVIOContext** io, const char* url,
                         int flags, struct AVDictionary** options);
  static int close_reader(AVFormatContext* format, struct AVIOContext* io);

  MovieFile output_;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  movie_encoding::MovieEncoder encoder_;
  const char* encoder_name_ = "";
  AVFrame* mapped_ = nullptr;  // GIF: a frame paletteuse gives back
  GifPalette palette_;
  AudioTrack audio_;
  bool has_audio_ = false;  // then every packet goes through the interleaver
  bool gif_ = false;
  bool webp_ = false;
  std::int32_t frames_per_second_ = 30;
  // WebP: libwebp's animation with its frames retimed (webp_animation.h).
  std::vector<std::uint8_t> retimed_webp_;
  bool header_written_ = false;
  bool broken_ = false;
  std::int32_t width_ = 0, height_ = 0;
  std::int32_t movie_width_ = 0, movie_height_ = 0;
  // Frames of odd sizes padded to even ones: one frame, bottom row first,
  // made once a movie.
  std::unique_ptr<std::uint8_t[]> padded_;
  std::int64_t next_pts_ = 0;
  std::int32_t frames_written_ = 0;
  std::int32_t frames_in_file_ = 0;
  bool removed_ = false;
  const MovieContainerInfo* container_ = nullptr;
  std::string error_;
};

}  // namespace vastrel

#pragma once

// A clip's sound in a movie: its packets copied unchanged where the
// container takes its codec, otherwise decoded and encoded again with the
// container's own audio codec (AAC for MP4, Opus for WebM and Matroska).
// Packets come in as the clip's demuxer gives them, in file order, their
// times counted from the clip's first video frame.

#include <cstdint>
#include <string>

#include "base/function_ref.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace vastrel {

class AudioTrack {
 public:
  AudioTrack() = default;
  ~AudioTrack();
  AudioTrack(const AudioTrack&) = delete;
  AudioTrack& operator=(const AudioTrack&) = delete;

  // Adds the sound's stream to `format`, before its header is written:
  // a copy of `source` (timed in `source_time_base`) when the muxer takes
  // its codec, else one made by `encoder_name`. False, with error(), when
  // neither can be had.
  bool add_to(AVFormatContext* format, const AVCodecParameters* source, AVRational source_time_base,
              const char* encoder_name);
  void release();
  bool copies() const { return copying_; }
  // What the movie's sound is: "copied (aac)", "encoded as opus".
  std::string description() const;

  // The muxer's write of one packet of this stream (which takes the
  // packet's reference); returns 0 or a negative AVERROR.
  using Write = FunctionRef<int(AVPacket* packet)>;
  // One packet of the clip's sound. False, with error(), when it could not
  // be written; a packet the decoder refuses is left out, as players do.
  bool write(AVPacket* packet, Write write);
  // Drains the decoder, the conversion and the encoder at the end.
  bool finish(Write write);

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why, int status = 0);
  bool open_encoding(AVFormatContext* format, const AVCodecParameters* source,
                     const char* encoder_name);
  bool open_conversion();
  // Frames from the decoder through the conversion into the encoder.
  bool drain_decoder(Write write);
  bool drain_conversion(Write write);
  bool encode(AVFrame* frame, Write write);

  AVStream* stream_ = nullptr;
  AVRational source_time_base_{1, 1};
  bool copying_ = false;
  const char* codec_name_ = "";
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_filter_ = nullptr;
  AVFilterContext* sink_filter_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* converted_ = nullptr;
  AVPacket* encoded_ = nullptr;
  std::int64_t next_sample_ = -1;  // the next encoded sample's time, 1 / rate
  std::string error_;
};

}  // namespace vastrel

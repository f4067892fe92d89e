#pragma once

// A clip's sound as 16-bit PCM, interleaved, at the clip's own rate and with
// its own channels (one or two; more are mixed down to two), for movies that
// hold sound as plain samples (AVI). 16-bit little-endian PCM of one or two
// channels is taken as it is; anything else is decoded. The samples wait
// here until the movie takes them, frame by frame.
//
// Sample 0 is the time of the clip's first video frame: sound that starts
// later is preceded by silence, sound that starts earlier loses its head.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVCodecParameters;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVPacket;

namespace vastrel {

class PcmSound {
 public:
  PcmSound() = default;
  ~PcmSound();
  PcmSound(const PcmSound&) = delete;
  PcmSound& operator=(const PcmSound&) = delete;

  // Prepares for the sound of `source`, timed in `time_base`. False, with
  // error(), when this FFmpeg cannot decode it.
  bool open(const AVCodecParameters* source, AVRational time_base);
  void release();
  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  bool copies() const { return copying_; }

  // One packet of the clip's sound, its times counted from the first video
  // frame. False, with error(), when memory ran out or the conversion
  // failed; a packet the decoder refuses is left out, as players do.
  bool take(const AVPacket* packet);
  // Drains the decoder and the conversion at the end of the clip.
  bool finish();

  // The sample frames (channels() values each) not yet taken away.
  const std::int16_t* pending() const { return samples_.data() + read_at_; }
  std::int64_t pending_samples() const {
    return static_cast<std::int64_t>(samples_.size() - read_at_) / channels_;
  }
  // The first `count` pending sample frames are gone (written).
  void consume(std::int64_t count);
  // Sample frames consumed so far: the position of the next one.
  std::int64_t position() const { return consumed_; }

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why, int status = 0);
  bool open_conversion();
  bool drain_decoder();
  bool drain_conversion();
  // Appends `count` sample frames; the first call places the sound at
  // `start` (sample frames after the first video frame; an unknown start
  // is 0).
  bool append(const std::int16_t* values, std::int64_t count, std::int64_t start);

  AVRational time_base_{1, 1};
  bool copying_ = false;
  int channels_ = 1;
  int sample_rate_ = 0;
  AVCodecContext* decoder_ = nullptr;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_filter_ = nullptr;
  AVFilterContext* sink_filter_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVFrame* converted_ = nullptr;
  bool start_seen_ = false;   // the first decoded frame's time is in to_skip_
  bool placed_ = false;       // the first samples found their place
  std::int64_t to_skip_ = 0;  // sample frames before the first video frame
  // Interleaved values from read_at_ on; the front is dropped as it is
  // consumed, so that the buffer's size settles at what waits.
  std::vector<std::int16_t> samples_;
  std::size_t read_at_ = 0;
  std::int64_t consumed_ = 0;
  std::string error_;
};

}  // namespace vastrel

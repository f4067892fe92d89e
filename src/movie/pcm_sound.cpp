/*
 * Turns a clip's sound packets into interleaved 16-bit samples that wait in one buffer. After
 * open, packets either go straight to append (plain 16-bit samples) or pass through the decoder
 * and a filter graph, and both ways end in append, which alone fits the sound to the first video
 * frame. The caller takes packets in order, may read and consume between them, and calls finish
 * once at the end, since the decoder and the graph can still hold samples. A failure leaves its
 * reason in error_.
 */
#include "movie/pcm_sound.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "movie/ffmpeg_library.h"
#include "movie/sound_conversion.h"

namespace vastrel {
namespace {

// Silence put before sound that starts after the first frame is bounded:
// a clip that claims its sound starts hours later gets this much.
constexpr std::int64_t kMostLeadingSilenceSeconds = 10;

}  // namespace

PcmSound::~PcmSound() { release(); }

// The filter contexts belong to the graph and go with it, so their pointers are only cleared.
// FFmpeg's free functions null the pointers they are given, which lets release run again from open
// or the destructor. The error text stays.
void PcmSound::release() {
  ffmpeg().avfilter_graph_free(&graph_);
  source_filter_ = sink_filter_ = nullptr;
  ffmpeg().avcodec_free_context(&decoder_);
  ffmpeg().av_frame_free(&decoded_);
  ffmpeg().av_frame_free(&converted_);
  copying_ = false;
  placed_ = false;
  start_seen_ = false;
  to_skip_ = 0;
  samples_.clear();
  read_at_ = 0;
  consumed_ = 0;
}

bool PcmSound::fail(const std::string& why, int status) {
  error_ = status < 0 ? why + ": " + av_message(status) : why;
  return false;
}

bool PcmSound::open(const AVCodecParameters* source, AVRational time_base) {
  release();
  error_.clear();
  time_base_ = time_base;
  const int source_channels = source->ch_layout.nb_channels;
  if (source->sample_rate <= 0 || source_channels <= 0) {
    return fail("the clip's sound has no sample rate or no channels");
  }
  sample_rate_ = source->sample_rate;
  // Mono stays mono; anything wider comes out as stereo.
  channels_ = source_channels == 1 ? 1 : 2;
  // PCM of more than two channels takes the decoder's way too, because only the filter graph can
  // mix it down.
  copying_ = source->codec_id == AV_CODEC_ID_PCM_S16LE && source_channels <= 2;
  if (copying_) return true;

  const AVCodec* decoder = ffmpeg().avcodec_find_decoder(source->codec_id);
  if (!decoder) return fail("this FFmpeg has no decoder for the clip's sound");
  decoder_ = ffmpeg().avcodec_alloc_context3(decoder);
  decoded_ = ffmpeg().av_frame_alloc();
  converted_ = ffmpeg().av_frame_alloc();
  if (!decoder_ || !decoded_ || !converted_ ||
      ffmpeg().avcodec_parameters_to_context(decoder_, source) < 0) {
    return fail("not enough memory for the sound");
  }
  // The decoder's frames carry times in the packets' unit; drain_decoder rescales the first of
  // them from this same time base.
  decoder_->pkt_timebase = time_base_;
  const int status = ffmpeg().avcodec_open2(decoder_, decoder, nullptr);
  if (status < 0) return fail("the clip's sound cannot be decoded", status);
  return open_conversion();
}

bool PcmSound::open_conversion() {
  SoundConversion conversion;
  const bool made = open_sound_conversion(*decoder_, "s16", sample_rate_,
                                          channels_ == 1 ? "mono" : "stereo", &conversion);
  // The pointers are taken over before the result is looked at: a graph that was only half set up
  // then still gets freed by release.
  graph_ = conversion.graph;
  source_filter_ = conversion.source;
  sink_filter_ = conversion.sink;
  if (!graph_) return fail("not enough memory for the sound");
  if (!made) return fail("the sound's conversion cannot be set up");
  return true;
}

bool PcmSound::take(const AVPacket* packet) {
  if (copying_) {
    const std::int64_t start =
        packet->pts == AV_NOPTS_VALUE
            ? 0
            : ffmpeg().av_rescale_q(packet->pts, time_base_, AVRational{1, sample_rate_});
    // A packet's tail that is not a whole sample frame is no sound.
    const int block = 2 * channels_;
    // In stereo a block is 4 bytes, so a packet of 4098 bytes gives 1024 sample frames and its
    // last 2 bytes are dropped. The start counts only for the first packet; append ignores it
    // afterwards.
    return append(reinterpret_cast<const std::int16_t*>(packet->data), packet->size / block, start);
  }
  if (!decoder_) return false;
  // A packet the decoder refuses is damage it conceals.
  ffmpeg().avcodec_send_packet(decoder_, packet);
  // Taking out every frame that is ready makes room in the decoder for the next packet.
  return drain_decoder();
}

bool PcmSound::finish() {
  // Copied sound is held back nowhere, so there is nothing to drain and the answer is true;
  // without an open decoder it is false.
  if (copying_ || !decoder_) return copying_;
  ffmpeg().avcodec_send_packet(decoder_, nullptr);
  if (!drain_decoder()) return false;
  // The null frame tells the graph that no more input comes, which releases the samples a rate
  // change keeps back. It must follow the decoder's last frames, as the graph takes none after it.
  const int closed = ffmpeg().av_buffersrc_add_frame_flags(source_filter_, nullptr, 0);
  if (closed < 0) return fail("the sound's conversion failed", closed);
  return drain_conversion();
}

bool PcmSound::drain_decoder() {
  for (;;) {
    const int status = ffmpeg().avcodec_receive_frame(decoder_, decoded_);
    if (status < 0) return true;  // EAGAIN, the end, or concealed damage
    if (!start_seen_) {
      start_seen_ = true;
      // The conversion keeps no times; the first frame's says where the
      // sound begins.
      const std::int64_t start = decoded_->best_effort_timestamp;
      // Until append places the sound, to_skip_ holds a signed start: at 48000 Hz, 0.5 s is 24000
      // and asks for silence, -0.02 s is -960 and asks for a cut.
      to_skip_ = start == AV_NOPTS_VALUE
                     ? 0
                     : ffmpeg().av_rescale_q(start, time_base_, AVRational{1, sample_rate_});
    }
    decoded_->pts = AV_NOPTS_VALUE;
    const int added = ffmpeg().av_buffersrc_add_frame_flags(source_filter_, decoded_, 0);
    // With flags 0 the source takes over the frame's data on success; the unref empties the frame
    // after a failure as well, ready for the next receive.
    ffmpeg().av_frame_unref(decoded_);
    if (added < 0) return fail("the sound's conversion failed", added);
    if (!drain_conversion()) return false;
  }
}

bool PcmSound::drain_conversion() {
  for (;;) {
    const int status = ffmpeg().av_buffersink_get_frame(sink_filter_, converted_);
    // EAGAIN means that the graph wants more input first, which is no failure.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) return fail("the sound's conversion failed", status);
    // The "s16" format is packed, so data[0] holds the values of all channels interleaved.
    const bool kept = append(reinterpret_cast<const std::int16_t*>(converted_->data[0]),
                             converted_->nb_samples, to_skip_);
    ffmpeg().av_frame_unref(converted_);
    if (!kept) return false;
  }
}

bool PcmSound::append(const std::int16_t* values, std::int64_t count, std::int64_t start) {
  std::size_t silence = 0;
  if (!placed_) {
    placed_ = true;
    const std::int64_t most = kMostLeadingSilenceSeconds * sample_rate_;
    // A start of 12 s at 48000 Hz is 576000 sample frames, of which 480000 become silence.
    if (start > 0) silence = static_cast<std::size_t>(start < most ? start : most);
    to_skip_ = start < 0 ? -start : 0;
  }
  // The cut may span several calls: with 1500 to skip and 1024 in each call, the first adds
  // nothing and the second loses 476 and keeps 548.
  const std::int64_t skipped = to_skip_ < count ? to_skip_ : count;
  to_skip_ -= skipped;
  values += skipped * channels_;
  count -= skipped;
  // What was consumed goes first, so that the buffer does not grow with
  // the clip.
  if (read_at_ > 0 && read_at_ >= samples_.size() / 2) {
    // Waiting for half the buffer to be read means that no more values are moved than are dropped.
    // The move makes earlier pointers from pending() invalid.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(read_at_));
    read_at_ = 0;
  }
  try {
    samples_.insert(samples_.end(), silence * channels_, 0);
    samples_.insert(samples_.end(), values, values + count * channels_);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for the sound");
  }
  return true;
}

// The count must not exceed pending_samples(). It is in sample frames while read_at_ is in values:
// 1600 stereo frames move read_at_ by 3200 and the position by 1600. Leading silence counts in the
// position like any other sound.
void PcmSound::consume(std::int64_t count) {
  read_at_ += static_cast<std::size_t>(count * channels_);
  consumed_ += count;
  if (read_at_ >= samples_.size()) {
    samples_.clear();
    read_at_ = 0;
  }
}

}  // namespace vastrel

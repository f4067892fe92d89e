/*
 * Puts one sound stream into a movie that is being muxed, either by passing the clip's packets
 * through with new times or by sending them through a decoder, a filter graph and an encoder.
 * add_to settles which path is taken, and write and finish follow it. On the encoding path one
 * packet is pushed as far as it will go before the next comes in: the drain functions empty the
 * decoder and the conversion in turn, and encode hands finished packets to the caller's callback.
 * The calls go add_to, write for the packets in order, then finish.
 */
#include "movie/audio_track.h"

#include <cstdio>

#include "movie/ffmpeg_library.h"
#include "movie/sound_conversion.h"

namespace vastrel {
namespace {

// The bit rates of the sound encoded again: what streaming sites use.
constexpr std::int64_t kAacBitsPerSecond = 160000;
constexpr std::int64_t kOpusBitsPerSecond = 128000;
// Opus codes 48 kHz; AAC keeps the clip's rate where it has it.
constexpr int kOpusSampleRate = 48000;

// A null list means that the encoder names no restriction, so every rate passes; otherwise the
// list ends with a 0.
bool takes_rate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return true;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == rate) return true;
  }
  return false;
}

}  // namespace

AudioTrack::~AudioTrack() { release(); }

// add_to begins with this, so one object can serve several movies in turn. FFmpeg's free functions
// set the pointers they are given to null, which makes a second call harmless. The two filters
// belong to the graph and the stream to its format context, so those pointers are only cleared.
void AudioTrack::release() {
  ffmpeg().avfilter_graph_free(&graph_);
  source_filter_ = sink_filter_ = nullptr;
  ffmpeg().avcodec_free_context(&decoder_);
  ffmpeg().avcodec_free_context(&encoder_);
  ffmpeg().av_frame_free(&decoded_);
  ffmpeg().av_frame_free(&converted_);
  ffmpeg().av_packet_free(&encoded_);
  stream_ = nullptr;
  copying_ = false;
  next_sample_ = -1;
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool AudioTrack::fail(const std::string& why, int status) {
  error_ = status < 0 ? why + ": " + av_message(status) : why;
  return false;
}

std::string AudioTrack::description() const {
  return std::string(copying_ ? "copied (" : "encoded again as ") + codec_name_ +
         (copying_ ? ")" : "");
}

bool AudioTrack::add_to(AVFormatContext* format, const AVCodecParameters* source,
                        AVRational source_time_base, const char* encoder_name) {
  release();
  error_.clear();
  source_time_base_ = source_time_base;
  // Only an answer of 1 means that the container takes the codec; 0 and the negative "not known"
  // both lead to encoding.
  copying_ =
      ffmpeg().avformat_query_codec(format->oformat, source->codec_id, FF_COMPLIANCE_NORMAL) == 1;
  if (copying_) {
    stream_ = ffmpeg().avformat_new_stream(format, nullptr);
    if (!stream_ || ffmpeg().avcodec_parameters_copy(stream_->codecpar, source) < 0) {
      return fail("not enough memory for the sound");
    }
    stream_->codecpar->codec_tag = 0;  // the container's own tag
    stream_->time_base = source_time_base;
    const AVCodecDescriptor* descriptor = ffmpeg().avcodec_descriptor_get(source->codec_id);
    codec_name_ = descriptor ? descriptor->name : "audio";
    return true;
  }
  return open_encoding(format, source, encoder_name);
}

bool AudioTrack::open_encoding(AVFormatContext* format, const AVCodecParameters* source,
                               const char* encoder_name) {
  const AVCodec* decoder = ffmpeg().avcodec_find_decoder(source->codec_id);
  if (!decoder) return fail("this FFmpeg has no decoder for the clip's sound");
  const AVCodec* encoder = ffmpeg().avcodec_find_encoder_by_name(encoder_name);
  if (!encoder) return fail(std::string("this FFmpeg has no encoder ") + encoder_name);
  const AVCodecDescriptor* descriptor = ffmpeg().avcodec_descriptor_get(encoder->id);
  codec_name_ = descriptor ? descriptor->name : encoder_name;
  decoder_ = ffmpeg().avcodec_alloc_context3(decoder);
  encoder_ = ffmpeg().avcodec_alloc_context3(encoder);
  decoded_ = ffmpeg().av_frame_alloc();
  converted_ = ffmpeg().av_frame_alloc();
  encoded_ = ffmpeg().av_packet_alloc();
  if (!decoder_ || !encoder_ || !decoded_ || !converted_ || !encoded_ ||
      ffmpeg().avcodec_parameters_to_context(decoder_, source) < 0) {
    return fail("not enough memory for the sound");
  }
  // The decoder needs the unit of the packets' times, and so does the start time taken from its
  // first frame in drain_decoder.
  decoder_->pkt_timebase = source_time_base_;
  int status = ffmpeg().avcodec_open2(decoder_, decoder, nullptr);
  if (status < 0) return fail("the clip's sound cannot be decoded", status);

  const bool opus = encoder->id == AV_CODEC_ID_OPUS;
  // A clip at 44100 Hz keeps that rate if the encoder lists it; a rate that is not listed becomes
  // 48000.
  const int rate =
      opus ? kOpusSampleRate
           : (takes_rate(encoder, decoder_->sample_rate) ? decoder_->sample_rate : kOpusSampleRate);
  encoder_->sample_rate = rate;
  encoder_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // Mono stays mono; anything wider comes out as stereo, which every
  // player and both encoders take.
  const int channels = decoder_->ch_layout.nb_channels == 1 ? 1 : 2;
  ffmpeg().av_channel_layout_default(&encoder_->ch_layout, channels);
  // One tick is one sample, which lets next_sample_ serve directly as a timestamp.
  encoder_->time_base = {1, rate};
  encoder_->bit_rate = opus ? kOpusBitsPerSecond : kAacBitsPerSecond;
  // Such containers keep the codec's headers in the stream's parameters instead of in the packets.
  // The flag has to be set before the encoder is opened.
  if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  status = ffmpeg().avcodec_open2(encoder_, encoder, nullptr);
  if (status < 0)
    return fail(std::string("the encoder ") + encoder_name + " refused the sound", status);

  stream_ = ffmpeg().avformat_new_stream(format, nullptr);
  // Copied only after the encoder is open, because opening it fills in the frame size and the
  // codec's headers.
  if (!stream_ || ffmpeg().avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) {
    return fail("not enough memory for the sound");
  }
  stream_->time_base = encoder_->time_base;
  return open_conversion();
}

bool AudioTrack::open_conversion() {
  char out_layout[128] = {0};
  ffmpeg().av_channel_layout_describe(&encoder_->ch_layout, out_layout, sizeof out_layout);
  SoundConversion conversion;
  const bool made =
      open_sound_conversion(*decoder_, ffmpeg().av_get_sample_fmt_name(encoder_->sample_fmt),
                            encoder_->sample_rate, out_layout, &conversion);
  // Taken over before the result is checked, so that release also frees a graph that was only
  // partly built.
  graph_ = conversion.graph;
  source_filter_ = conversion.source;
  sink_filter_ = conversion.sink;
  if (!graph_) return fail("not enough memory for the sound");
  if (!made) return fail("the sound's conversion cannot be set up");
  // Encoders of a fixed frame size (AAC's 1024 samples) get frames of it.
  if (encoder_->frame_size > 0 &&
      !(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
    ffmpeg().av_buffersink_set_frame_size(sink_filter_,
                                          static_cast<unsigned>(encoder_->frame_size));
  }
  return true;
}

bool AudioTrack::write(AVPacket* packet, Write write) {
  if (!stream_) return false;
  if (copying_) {
    packet->stream_index = stream_->index;
    // The byte position in the clip's file means nothing in the movie.
    packet->pos = -1;
    // The stream's time base is read for each packet, since the muxer may replace the one set in
    // add_to when it writes the header.
    ffmpeg().av_packet_rescale_ts(packet, source_time_base_, stream_->time_base);
    const int status = write(packet);
    return status >= 0 || fail("writing the sound failed", status);
  }
  // A packet the decoder refuses is damage it conceals.
  ffmpeg().avcodec_send_packet(decoder_, packet);
  // Emptying the decoder after each packet leaves it room to accept the next one.
  return drain_decoder(write);
}

bool AudioTrack::drain_decoder(Write write) {
  for (;;) {
    const int status = ffmpeg().avcodec_receive_frame(decoder_, decoded_);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) return true;  // concealed: the next packet starts afresh
    // While the count is negative, the frame's own time sets it: a start of 90 in units of 1/1000
    // s becomes sample 4320 at 48000 Hz. From then on times come from counting samples, not from
    // the clip.
    if (next_sample_ < 0) {
      const std::int64_t start = decoded_->best_effort_timestamp;
      next_sample_ = start == AV_NOPTS_VALUE
                         ? 0
                         : ffmpeg().av_rescale_q(start, source_time_base_, encoder_->time_base);
    }
    decoded_->pts = AV_NOPTS_VALUE;  // the conversion counts samples itself
    const int added = ffmpeg().av_buffersrc_add_frame_flags(source_filter_, decoded_, 0);
    // The source has taken the frame's reference when the call succeeds; this covers the case
    // where it failed.
    ffmpeg().av_frame_unref(decoded_);
    if (added < 0) return fail("the sound's conversion failed", added);
    if (!drain_conversion(write)) return false;
  }
}

bool AudioTrack::drain_conversion(Write write) {
  for (;;) {
    const int status = ffmpeg().av_buffersink_get_frame(sink_filter_, converted_);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) return fail("the sound's conversion failed", status);
    // Frames follow each other without gaps: with 1024 samples each and a start of 4320, the next
    // one is stamped 5344.
    converted_->pts = next_sample_;
    next_sample_ += converted_->nb_samples;
    const bool encoded = encode(converted_, write);
    ffmpeg().av_frame_unref(converted_);
    if (!encoded) return false;
  }
}

// A null frame tells the encoder that no more will come, and the loop then collects what it still
// holds. One frame may yield no packet or several, so running out of packets is success.
bool AudioTrack::encode(AVFrame* frame, Write write) {
  int status = ffmpeg().avcodec_send_frame(encoder_, frame);
  if (status < 0 && status != AVERROR_EOF) return fail("encoding the sound failed", status);
  for (;;) {
    status = ffmpeg().avcodec_receive_packet(encoder_, encoded_);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) return fail("encoding the sound failed", status);
    encoded_->stream_index = stream_->index;
    ffmpeg().av_packet_rescale_ts(encoded_, encoder_->time_base, stream_->time_base);
    status = write(encoded_);
    // Clears the packet for the next round, whether or not the write succeeded.
    ffmpeg().av_packet_unref(encoded_);
    if (status < 0) return fail("writing the sound failed", status);
  }
}

// Each stage is told of the end only after the one before it has been emptied; closing the
// conversion or the encoder earlier would lose the samples still on their way. A copied stream
// holds nothing back, so there it only reports that the stream exists.
bool AudioTrack::finish(Write write) {
  if (!stream_ || copying_) return stream_ != nullptr;
  ffmpeg().avcodec_send_packet(decoder_, nullptr);
  if (!drain_decoder(write)) return false;
  const int closed = ffmpeg().av_buffersrc_add_frame_flags(source_filter_, nullptr, 0);
  if (closed < 0) return fail("the sound's conversion failed", closed);
  if (!drain_conversion(write)) return false;
  return encode(nullptr, write);
}

}  // namespace vastrel

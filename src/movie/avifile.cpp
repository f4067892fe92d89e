/*
 * Puts a small set of reference-counted file and stream calls on top of FFmpeg's AVI muxer. A
 * caller opens a file, creates its streams, may wrap the raw video stream in a compressing one,
 * sets the formats and then writes. Setting the raw video format also writes the file header, so a
 * sound stream must have its format before that. A stream holds a reference on its file, or on the
 * raw stream it wraps, so the movie is ended by whichever release turns out to be the last. How it
 * ended is kept in the last-file values, which can still be read once the handles are gone.
 */
#include "movie/avifile.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "movie/avifile_objects.h"
#include "movie/ffmpeg_library.h"
#include "movie/movie_formats.h"

namespace vastrel::avifile {
namespace {

// Relies on the AVI entry standing first in movie_containers(): reordering that table would change
// the muxer and the options used here.
const MovieContainerInfo& avi_container() { return movie_containers().front(); }

}  // namespace

// ---- Muxing ----------------------------------------------------------------

Result start_file(AviFile* file) {
  // The header describes the streams once and for all, so it has to wait for the sound format. A
  // raw video stream refused here keeps format_set false, and its format can be set again after
  // the sound's.
  if (file->has_sound && !file->sound_format_set) return AVIERR_BADFORMAT;
  AVDictionary* muxer_options = nullptr;
  ffmpeg().av_dict_parse_string(&muxer_options, avi_container().muxer_options, "=", ":", 0);
  const int status = ffmpeg().avformat_write_header(file->format, &muxer_options);
  // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
  // success and on failure alike.
  ffmpeg().av_dict_free(&muxer_options);
  if (status < 0) return AVIERR_FILEWRITE;
  // From now on no stream can be added, and destroy_file knows that a trailer is due.
  file->header_written = true;
  return AVIERR_OK;
}

// Counts a packet only after the muxer took it, because destroy_file chooses the file's fate and
// fills in headers from these counts. av_write_frame neither reorders packets between streams nor
// takes ownership: sound and video land in the order of the calls, and the packet stays the
// caller's.
Result write_packet(AviStream* raw, AVPacket* packet) {
  packet->stream_index = raw->av_stream->index;
  if (ffmpeg().av_write_frame(raw->file->format, packet) < 0) {
    set_last_file_error(raw->file->output.error());
    return AVIERR_FILEWRITE;
  }
  if (raw->sound) {
    // Sound is counted in sample frames and video in packets, the units that the stream lengths in
    // the header use.
    raw->file->sound_samples_written += packet->duration;
  } else {
    ++raw->file->packets_written;
  }
  return AVIERR_OK;
}

// Writes the caller's memory without copying it first: the packet points at `data` for the length
// of this call only.
Result write_borrowed(AviStream* raw, AVPacket* packet, std::int64_t position, const void* data,
                      std::int32_t size, int packet_flags) {
  packet->data = static_cast<std::uint8_t*>(const_cast<void*>(data));
  packet->size = size;
  packet->pts = packet->dts = position;
  // For 16-bit stereo block_align is 4, so 4096 bytes last 1024 sample frames.
  packet->duration = raw->sound ? size / raw->block_align : 1;  // sample frames, or one frame
  packet->flags = packet_flags;
  const Result result = write_packet(raw, packet);
  // The stream's packet is used again for later writes, so it must not keep a pointer to memory
  // the caller may free.
  packet->data = nullptr;
  packet->size = 0;
  return result;
}

namespace {

// A sound stream's format: 16-bit PCM, one or two channels, as players
// take it in AVI.
Result set_sound_format(AviStream* raw, const WaveFormatEx& wave) {
  // Two bytes a sample: stereo gives blocks of 4, and at 44100 samples a second nAvgBytesPerSec
  // must then be 176400.
  const std::uint32_t block = 2u * wave.nChannels;
  // The limits on channels and rate are tested before the product is formed: with at most 4 bytes
  // a block and INT_MAX / 4 blocks a second it cannot wrap.
  if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.wBitsPerSample != 16 || wave.nChannels < 1 ||
      wave.nChannels > 2 || wave.nSamplesPerSec == 0 || wave.nSamplesPerSec > INT_MAX / 4 ||
      wave.nBlockAlign != block || wave.nAvgBytesPerSec != wave.nSamplesPerSec * block) {
    return AVIERR_BADFORMAT;
  }
  AVCodecParameters* codec = raw->av_stream->codecpar;
  codec->codec_type = AVMEDIA_TYPE_AUDIO;
  codec->codec_id = AV_CODEC_ID_PCM_S16LE;
  codec->codec_tag = 0;  // WAVE_FORMAT_PCM
  codec->sample_rate = static_cast<int>(wave.nSamplesPerSec);
  ffmpeg().av_channel_layout_default(&codec->ch_layout, wave.nChannels);
  codec->block_align = static_cast<int>(block);
  codec->bits_per_coded_sample = 16;
  // Widened before the multiplication, since eight times the largest byte rate accepted above does
  // not fit 32 bits.
  codec->bit_rate = static_cast<std::int64_t>(wave.nAvgBytesPerSec) * 8;
  raw->block_align = static_cast<std::int32_t>(block);
  // One tick is one sample frame, whatever scale and rate the stream was created with, so write
  // positions count sample frames.
  raw->time_base = {1, codec->sample_rate};
  raw->av_stream->time_base = raw->time_base;
  return AVIERR_OK;
}

}  // namespace

// Takes uncompressed 24-bit frames with a positive height, which in a bitmap header means bottom
// row first; top-down bitmaps have a negative one and are refused. The checks come before codecpar
// is touched, so a refusal leaves the stream as it was.
Result set_raw_format(AviStream* raw, const BitmapInfoHeader& header) {
  if (header.biCompression != BI_RGB || header.biBitCount != 24 || header.biPlanes != 1 ||
      header.biWidth <= 0 || header.biHeight <= 0) {
    return AVIERR_BADFORMAT;
  }
  if (!frame_size_readable(header.biWidth, header.biHeight)) return AVIERR_BADSIZE;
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

namespace {

// Declared ahead because the functions call each other: destroying a compressed stream drops its
// raw stream, and destroying that one drops the file.
void drop_stream(AviStream* stream);
void drop_file(AviFile* file);

// The muxer's mark for a size it fills in at the end.
constexpr std::uint32_t kSizeToCome = 0xFFFFFFFFu;
// Where the header lists end: the muxer reserves room for the OpenDML
// index there, well inside this.
constexpr std::size_t kHeaderBytes = 64 * 1024;

// Put together byte by byte, so neither the machine's byte order nor the alignment of `at`
// matters.
std::uint32_t le32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put_le32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// In the header lists from `begin` to `end` of `header`, the frame counts
// that the muxer writes only at the end: the main header's total frames, the
// video stream's length, the sound stream's (in sample frames, its blocks)
// and OpenDML's frame count.
void put_frame_counts(std::uint8_t* header, std::size_t begin, std::size_t end,
                      std::uint32_t frames, std::uint32_t samples) {
  // A chunk is a four-byte id, a four-byte size and the payload; the condition makes sure that id
  // and size can be read.
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = le32(header + at + 4);
    const std::size_t payload = at + 8;
    // Compared with the room that is left, not by adding to `payload`, so a huge size cannot wrap.
    // A chunk reaching past its list ends the walk.
    if (size > end - payload) return;
    if (std::memcmp(header + at, "LIST", 4) == 0 && size >= 4) {
      // A list's payload opens with its four-byte type, and the chunks inside follow it.
      put_frame_counts(header, payload + 4, payload + size, frames, samples);
    } else if (std::memcmp(header + at, "avih", 4) == 0 && size >= 20) {
      // The sizes tested cover the field written: 16 + 4 = 20 bytes here, 32 + 4 = 36 in a stream
      // header.
      put_le32(header + payload + 16, frames);  // dwTotalFrames
    } else if (std::memcmp(header + at, "strh", 4) == 0 && size >= 36 &&
               std::memcmp(header + payload, "vids", 4) == 0) {
      put_le32(header + payload + 32, frames);  // dwLength
    } else if (std::memcmp(header + at, "strh", 4) == 0 && size >= 36 &&
               std::memcmp(header + payload, "auds", 4) == 0) {
      put_le32(header + payload + 32, samples);  // dwLength
    } else if (std::memcmp(header + at, "dmlh", 4) == 0 && size >= 4) {
      put_le32(header + payload, frames);  // dwTotalFrames
    }
    // Chunks start at even offsets: a payload of 5 bytes is followed by one byte of padding.
    at = payload + size + (size & 1);
  }
}

// A new movie whose end could not be written (a full disk) has no counts in
// its header; they, and the sizes of the file and of its frame list, take
// no room and are written in place, so that players show the frames that
// reached the file and the movie's length.
void count_frames_in_headers(AviFile* file) {
  MovieFile& output = file->output;
  const std::int64_t length = output.length();
  // Twelve bytes hold "RIFF", the size and "AVI ". Lengths and counts beyond 32 bits do not fit
  // the fields, and the header is then left alone.
  if (length < 12 || length > UINT32_MAX || file->packets_written > UINT32_MAX ||
      file->sound_samples_written > UINT32_MAX)
    return;
  std::vector<std::uint8_t> header(
      static_cast<std::size_t>(std::min<std::int64_t>(length, kHeaderBytes)));
  if (!output.read_at(0, header.data(), header.size())) return;
  if (std::memcmp(header.data(), "RIFF", 4) != 0 || std::memcmp(header.data() + 8, "AVI ", 4) != 0)
    return;
  const auto frames = static_cast<std::uint32_t>(file->packets_written);
  const auto samples = static_cast<std::uint32_t>(file->sound_samples_written);
  // Starts behind those twelve bytes; a list needs twelve more for its id, size and type.
  for (std::size_t at = 12; at + 12 <= header.size();) {
    const std::uint32_t size = le32(header.data() + at + 4);
    const bool list = std::memcmp(header.data() + at, "LIST", 4) == 0;
    if (list && std::memcmp(header.data() + at + 8, "hdrl", 4) == 0) {
      // The header list is edited only when it lies wholly inside the bytes that were read.
      if (size > header.size() - at - 8) return;
      put_frame_counts(header.data(), at + 12, at + 8 + size, frames, samples);
    } else if (list && std::memcmp(header.data() + at + 8, "movi", 4) == 0) {
      // A size counts what follows the size field: with 1,000,000 bytes in the file and the list
      // at 5000, it is 994,992. A size already filled in is kept.
      if (size == kSizeToCome)
        put_le32(header.data() + at + 4, static_cast<std::uint32_t>(length - at - 8));
      break;
    }
    // A chunk without a known size cannot be stepped over.
    if (size == kSizeToCome) break;
    at += 8 + size + (size & 1);
  }
  if (le32(header.data() + 4) == kSizeToCome)
    put_le32(header.data() + 4, static_cast<std::uint32_t>(length - 8));
  // The result is not looked at, as the movie already counts as incomplete when this runs.
  output.write_at(0, header.data(), header.size());
}

// Ends the movie when the last reference goes. The trailer must precede finish, because it is
// written through `output`, and the results must be published before delete_file takes the counts
// away.
void destroy_file(AviFile* file) {
  // The index and the header's counts go in at the end; a failure there, or
  // in flushing what the muxer still holds, leaves the movie incomplete.
  bool complete = file->header_written && ffmpeg().av_write_trailer(file->format) == 0;
  // Only a complete movie with every frame replaces the file that was there,
  // and not one that a signal cut short; a movie that never got a frame
  // leaves no file behind.
  const MovieFile::Ending ending =
      MovieFile::ending_for(file->packets_written, complete && !file->write_failed);
  // Abandoned with no earlier file to preserve: the new file stays, with the frames it got.
  const bool left_cut_short = ending == MovieFile::Ending::Abandon && !file->output.replaces();
  // A trailer that succeeded has filled in the counts itself, even if the movie was given up.
  if (left_cut_short && !complete) count_frames_in_headers(file);
  const bool finished = file->output.finish(ending);
  // With no frame there is no file to be complete: closing it is no failure.
  complete =
      ending == MovieFile::Ending::Remove ? complete && !file->write_failed : finished && complete;
  set_last_file_complete(complete);
  set_last_file_frames(file->packets_written);
  const bool left = ending == MovieFile::Ending::Keep || left_cut_short;
  // Written and left can differ: an abandoned movie of 40 frames leaves 40 in a new file, but 0
  // where an earlier file kept its content.
  set_last_file_frames_left(left ? file->packets_written : 0);
  // Only a real reason is stored, so one recorded by a failed write is not replaced by 0.
  if (!complete && file->output.error() != 0) set_last_file_error(file->output.error());
  // The I/O context belongs to `output`, so it is detached before the format context goes. That
  // context owns the AVStreams, which is why streams keep the file alive.
  file->format->pb = nullptr;
  ffmpeg().avformat_free_context(file->format);
  delete_file(file);
}

// The encoder is drained and freed before the raw stream is dropped: its last packets go through
// that stream into the file, which the drop may close.
void destroy_stream(AviStream* stream) {
  if (stream->kind == AviStream::Kind::Compressed) {
    // Without a header the muxer can take no packets, so there is nothing to drain into.
    if (stream->encoder.is_open() && stream->target->file->header_written) {
      // Drain what the encoder still holds (threads, look-ahead).
      encode_into_file(stream, nullptr);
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
  // The count goes down before it is returned, so 0 tells the caller that it held the last
  // reference.
  return references > 0 ? static_cast<std::uint32_t>(--references) : 0;
}

void drop_stream(AviStream* stream) {
  if (drop_reference(stream->references) == 0) destroy_stream(stream);
}

// If the caller still holds the file, this only lowers the count, and file_release ends the movie
// later.
void drop_file(AviFile* file) {
  if (drop_reference(file->references) == 0) destroy_file(file);
}

}  // namespace

// ---- The calls -------------------------------------------------------------

bool frame_size_readable(std::int32_t width, std::int32_t height) {
  // libavutil's own picture-size rule (av_image_check_size), which its
  // decoders apply to every frame they read; asked here without its log
  // line.
  if (width <= 0 || height <= 0) return false;
  // 1920 × 1080 gives 2048 × 1208 = 2,473,984, far below the limit of 268,435,455; 16384 × 16384
  // gives 272,646,144 and is refused. The sums are made in 64 bits, where no pair of 32-bit sizes
  // overflows.
  const std::uint64_t padded =
      (static_cast<std::uint64_t>(width) + 128) * (static_cast<std::uint64_t>(height) + 128);
  return padded < static_cast<std::uint64_t>(INT_MAX / 8);
}

void file_init() {
  record("file_init");
  // Only the first of several nested inits sets the log level, which file_exit does not set back.
  if (open_inits_count()++ == 0) ffmpeg().av_log_set_level(AV_LOG_ERROR);
}

void file_exit() {
  record("file_exit");
  // An exit without a matching init is ignored, so the count cannot go negative.
  if (open_inits_count() > 0) --open_inits_count();
}

// On success the caller owns a reference to give back with file_release; on failure `*file` is
// null. The path is opened last, so a failure before that does not touch it.
Result file_open(AviFile** file, const char* path, std::uint32_t mode, const void* handler) {
  record("file_open");
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!path) return AVIERR_BADPARAM;
  // The mode must ask for creation together with write access; existing movies are not opened for
  // reading or appending.
  if (handler || !(mode & OF_CREATE) || !(mode & (OF_WRITE | OF_READWRITE))) {
    return AVIERR_UNSUPPORTED;
  }
  if (const Result error = injected_failure(testing::Call::FileOpen)) return error;
  if (!load_ffmpeg()) {
    set_last_file_error(errno);
    return AVIERR_FILEOPEN;
  }

  AviFile* opened = new_file();
  if (!opened) return AVIERR_MEMORY;
  if (ffmpeg().avformat_alloc_output_context2(&opened->format, nullptr, avi_container().muxer,
                                              nullptr) < 0) {
    delete_file(opened);
    return AVIERR_MEMORY;
  }
  // Cleared before the path is opened, so that an earlier movie's reason is not reported for this
  // one.
  set_last_file_error(0);
  if (!opened->output.open(path)) {
    // errno is saved first, since the clean-up calls below may change it.
    set_last_file_error(errno);
    ffmpeg().avformat_free_context(opened->format);
    delete_file(opened);
    return AVIERR_FILEOPEN;
  }
  // The share mode has no counterpart here.
  opened->format->pb = opened->output.io();
  // Tells libavformat that `pb` is supplied from outside and is not its own to close.
  opened->format->flags |= AVFMT_FLAG_CUSTOM_IO;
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
  // Zero would make the time base or its inverse a division by zero, and AVRational holds plain
  // ints.
  if (!info || info->dwScale == 0 || info->dwRate == 0 || info->dwScale > INT_MAX ||
      info->dwRate > INT_MAX) {
    return AVIERR_BADPARAM;
  }
  // One video stream a file, and one sound stream, both before the header.
  const bool sound = info->fccType == streamtypeAUDIO;
  if ((!sound && info->fccType != streamtypeVIDEO) ||
      (sound ? file->has_sound : file->has_stream) || file->header_written) {
    return AVIERR_UNSUPPORTED;
  }
  if (const Result error = injected_failure(testing::Call::FileCreateStream)) return error;

  AviStream* created = new_stream(AviStream::Kind::Raw);
  if (!created) return AVIERR_MEMORY;
  created->av_stream = ffmpeg().avformat_new_stream(file->format, nullptr);
  if (!created->av_stream) {
    // The AVStream belongs to the format context, so on failure only the wrapper needs deleting.
    delete_stream(created);
    return AVIERR_MEMORY;
  }
  // A frame lasts scale / rate seconds: 1001 and 30000 give a time base of 1001/30000 and,
  // inverted, 30000/1001 frames a second.
  created->time_base = {static_cast<int>(info->dwScale), static_cast<int>(info->dwRate)};
  created->av_stream->time_base = created->time_base;
  created->av_stream->avg_frame_rate = av_inv_q(created->time_base);
  created->av_stream->r_frame_rate = created->av_stream->avg_frame_rate;
  created->file = file;
  ++file->references;
  // The has_ flag set next is not cleared when the stream is destroyed, because its AVStream stays
  // in the format context.
  created->sound = sound;
  (sound ? file->has_sound : file->has_stream) = true;
  *stream = created;
  return AVIERR_OK;
}

// Returns 1 only if no dialog was cancelled. A cancelled one still stores its values, but without
// AVICOMPRESSF_VALID, so the next dialog starts from the defaults.
std::intptr_t save_options(ws::Window owner, std::uint32_t flags, int count, AviStream** streams,
                           AviCompressOptions** options) {
  (void)owner;
  record("save_options");
  if (count < 1 || !streams || !options) return 0;
  std::vector<ws::CompressorChoice> choices;
  for (const Compressor& c : available_compressors()) {
    // Key frames and data rate are offered only where the compressor supports them and the
    // caller's flags ask for them.
    choices.push_back({c.fourcc, c.title, c.has_quality,
                       c.has_key_frames && (flags & ICMF_CHOOSE_KEYFRAME),
                       c.has_data_rate && (flags & ICMF_CHOOSE_DATARATE)});
  }
  bool all_confirmed = true;
  for (int i = 0; i < count; ++i) {
    AviCompressOptions* chosen = options[i];
    // A null entry is skipped and does not count as cancelled.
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
    // The dialog has already run when the results are combined, so a cancelled one does not
    // suppress those after it.
    all_confirmed = all_confirmed && confirmed;
    options_from_dialog_values(values, confirmed, chosen);
  }
  return all_confirmed ? 1 : 0;
}

// av_freep also nulls the pointer, so a second call does no harm. The buffers must come from
// FFmpeg's allocator, as in options_from_dialog_values.
void save_options_free(int count, AviCompressOptions** options) {
  if (!options) return;
  for (int i = 0; i < count; ++i) {
    if (!options[i]) continue;
    ffmpeg().av_freep(&options[i]->lpParms);
    ffmpeg().av_freep(&options[i]->lpFormat);
    options[i]->cbParms = 0;
    options[i]->cbFormat = 0;
  }
}

void options_from_dialog_values(const ws::CompressionDialogValues& values, bool confirmed,
                                AviCompressOptions* options) {
  // Frees the settings of an earlier choice before they are replaced; `options` must therefore
  // hold valid or null pointers on entry.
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
    // The terminating zero is counted: ten characters of settings make cbParms 11.
    const std::size_t size = std::strlen(settings) + 1;
    // If the allocation fails, lpParms stays null and cbParms 0, which make_compressed_stream
    // takes as no settings.
    if (void* attached = ffmpeg().av_malloc(size)) {
      std::memcpy(attached, settings, size);
      options->lpParms = attached;
      options->cbParms = static_cast<std::uint32_t>(size);
    }
  }
}

// Only records the source, the compressor and the options; the new stream still needs
// stream_set_format before it can be written to.
Result make_compressed_stream(AviStream** compressed, AviStream* source,
                              const AviCompressOptions* options, const void* handler) {
  record("make_compressed_stream");
  if (!compressed) return AVIERR_BADPARAM;
  *compressed = nullptr;
  if (!source || source->kind != AviStream::Kind::Raw) return AVIERR_BADHANDLE;
  if (!options) return AVIERR_BADPARAM;
  // A source whose format is set has already had the file header written for raw frames.
  if (handler || source->format_set) return AVIERR_UNSUPPORTED;
  const Compressor* compressor = find_compressor(options->fccHandler);
  if (!compressor) return AVIERR_NOCOMPRESSOR;
  if (const Result error = injected_failure(testing::Call::MakeCompressedStream)) return error;

  AviStream* created = new_stream(AviStream::Kind::Compressed);
  if (!created) return AVIERR_MEMORY;
  created->target = source;
  // The new stream keeps its source alive, so the caller may release the source first.
  ++source->references;
  created->compressor = compressor;
  created->options = *options;
  created->options.lpParms = nullptr;  // the copy below is the stream's own
  created->options.lpFormat = nullptr;
  if (options->lpParms && options->cbParms > 0) {
    const char* text = static_cast<const char*>(options->lpParms);
    // Stops at the terminator or at cbParms, so text without a final zero is not read past its
    // end.
    created->settings.assign(text, strnlen(text, options->cbParms));
  }
  *compressed = created;
  return AVIERR_OK;
}

// Sound only has its parameters filled in here, while raw video also starts the file; format_set
// is set last, so a failed call can be repeated.
Result stream_set_format(AviStream* stream, std::int32_t position, const void* format,
                         std::int32_t size) {
  record("stream_set_format");
  if (!stream) return AVIERR_BADHANDLE;
  if (!format) return AVIERR_BADSIZE;
  // Formats that change mid-stream are not offered.
  if (position != 0 || stream->format_set) return AVIERR_UNSUPPORTED;
  if (stream->kind == AviStream::Kind::Raw && stream->sound) {
    if (size < static_cast<std::int32_t>(sizeof(WaveFormatEx)) - 2) return AVIERR_BADSIZE;
    if (stream->file->header_written) return AVIERR_UNSUPPORTED;
    WaveFormatEx wave{};  // PCMWAVEFORMAT, without cbSize, is taken too
    // A longer format is cut to the structure, and a missing cbSize stays zero.
    std::memcpy(&wave, format, std::min<std::size_t>(sizeof wave, static_cast<std::size_t>(size)));
    if (const Result error = injected_failure(testing::Call::StreamSetFormat)) return error;
    if (const Result error = set_sound_format(stream, wave)) return error;
    stream->format_set = true;
    stream->file->sound_format_set = true;
    return AVIERR_OK;
  }
  if (size < static_cast<std::int32_t>(sizeof(BitmapInfoHeader))) return AVIERR_BADSIZE;
  BitmapInfoHeader header;
  std::memcpy(&header, format, sizeof header);
  if (const Result error = injected_failure(testing::Call::StreamSetFormat)) return error;

  if (stream->kind == AviStream::Kind::Compressed) return compressed_set_format(stream, header);
  // A bitmap header may leave biSizeImage at 0 for uncompressed pixels; any other value must match
  // the padded rows.
  if (header.biSizeImage != 0 &&
      header.biSizeImage != bitmap_row_bytes(header.biWidth) * header.biHeight) {
    return AVIERR_BADSIZE;
  }
  if (const Result error = set_raw_format(stream, header)) return error;
  if (const Result error = start_file(stream->file)) return error;
  stream->format_set = true;
  return AVIERR_OK;
}

// Writes one video frame or a run of sound samples. Both counts are zeroed first, so a failing
// call leaves them at 0.
Result stream_write(AviStream* stream, std::int32_t start, std::int32_t samples, const void* data,
                    std::int32_t size, std::uint32_t flags, std::int32_t* samples_written,
                    std::int32_t* bytes_written) {
  record("stream_write", static_cast<std::int64_t>(start));
  if (samples_written) *samples_written = 0;
  if (bytes_written) *bytes_written = 0;
  if (!stream) return AVIERR_BADHANDLE;
  if (!stream->format_set) return AVIERR_BADFORMAT;
  // -1 means directly after the last write; positions count frames for video and sample frames for
  // sound.
  const std::int64_t position = start == -1 ? stream->next_position : start;
  const bool sound = stream->kind == AviStream::Kind::Raw && stream->sound;
  // Gaps are accepted but going back is not, as the muxer needs timestamps in rising order.
  if ((sound ? samples < 1 : samples != 1) || !data || position < stream->next_position) {
    return AVIERR_BADPARAM;
  }
  // Multiplied in 64 bits: 1024 stereo samples need exactly 4096 bytes.
  if (sound && static_cast<std::int64_t>(samples) * stream->block_align != size) {
    return AVIERR_BADSIZE;
  }
  if (const Result error = injected_failure(testing::Call::StreamWrite)) return error;

  Result result;
  if (sound) {
    // A chunk of sound: its samples, from `position` on.
    result = write_borrowed(stream, stream->packet, position, data, size, AV_PKT_FLAG_KEY);
  } else if (stream->kind == AviStream::Kind::Compressed) {
    // A larger buffer is accepted; a smaller one would be read past its end.
    if (size < static_cast<std::int64_t>(stream->input.biSizeImage)) return AVIERR_BADSIZE;
    result = compressed_write(stream, position, data);
  } else {
    if (size <= 0) return AVIERR_BADSIZE;
    result = write_borrowed(stream, stream->packet, position, data, size,
                            (flags & AVIIF_KEYFRAME) ? AV_PKT_FLAG_KEY : 0);
  }
  if (result != AVIERR_OK) {
    // A compressed stream reaches its file through the raw stream it wraps.
    AviStream* raw = stream->kind == AviStream::Kind::Compressed ? stream->target : stream;
    // One failed write marks the whole movie, so destroy_file will not treat it as complete. Calls
    // refused for their arguments return earlier and leave no mark.
    raw->file->write_failed = true;
    return result;
  }
  stream->next_position = position + samples;
  if (samples_written) *samples_written = samples;
  // This is the size of the input, not of what the encoder made of it.
  if (bytes_written) *bytes_written = size;
  return AVIERR_OK;
}

std::uint32_t stream_release(AviStream* stream) {
  if (!stream) return 0;
  // Recorded before the drop, after which `stream` may no longer exist.
  record("stream_release", stream->kind == AviStream::Kind::Raw ? "raw" : "compressed");
  const std::uint32_t left = drop_reference(stream->references);
  if (left == 0) destroy_stream(stream);
  return left;
}

// Only marks the movie: it still has to be released, and destroy_file then keeps it from replacing
// an earlier file.
void file_give_up(AviFile* file) {
  if (file) file->write_failed = true;
}

std::uint32_t file_release(AviFile* file) {
  if (!file) return 0;
  record("file_release");
  // A result above 0 means that streams or other holders remain, and the movie ends with the last
  // of their releases.
  const std::uint32_t left = drop_reference(file->references);
  if (left == 0) destroy_file(file);
  return left;
}

}  // namespace vastrel::avifile

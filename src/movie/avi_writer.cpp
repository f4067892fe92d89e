#include "movie/avi_writer.h"

#include <cstring>
#include <new>
#include <string>

#include "base/interruption.h"
#include "window/window_system.h"

namespace vastrel {
namespace {

constexpr const char* kCaptionTrouble = "こまりましたわ";
constexpr const char* kCaptionSerious = "たいへんですわ";

void show_notice(const char* text, const char* caption) {
  ws::message_box(ws::kNoWindow, text, caption, ws::MB_OK);
}

// A failure of the movie file: the message with the system's reason after
// it ("No space left on device"), when there is one.
void show_file_notice(const char* text, const char* caption) {
  const int reason = avifile::last_file_error();
  if (reason == 0) {
    show_notice(text, caption);
    return;
  }
  ws::message_box(ws::kNoWindow, std::string(text) + "\n(" + std::strerror(reason) + ")", caption,
                  ws::MB_OK);
}

// A movie that could not be written to its end, after everything was
// released: the failure, and how many frames a new file was left with.
void show_write_failure() {
  std::string text = "ストリームの書き込みに失敗しましたわ";
  if (const int reason = avifile::last_file_error())
    text += std::string("\n(") + std::strerror(reason) + ")";
  if (const std::int64_t frames = avifile::last_file_frames_left()) {
    text += "\nファイルには " + std::to_string(frames) + " フレームが入っていますわ";
  }
  ws::message_box(ws::kNoWindow, text, kCaptionSerious, ws::MB_OK);
}

}  // namespace

AviWriter::~AviWriter() {
  // The program is ending, possibly through exit() from a nested loop (the
  // preview closed while the options dialog is up): the movie is finished,
  // but no message box can be shown while static objects go.
  if (avi_file) release_everything();
  is_open = false;
  avifile::AviCompressOptions* options[1] = {&compress_options};
  avifile::save_options_free(1, options);
}

bool AviWriter::open(const char* path, const RasterImage& frame) {
  // A movie still held would otherwise be left unfinished on disk.
  if (avi_file) close();
  avifile::file_init();
  if (!open_file(path, open_mode)) return false;
  if (!create_stream(frame.width(), frame.height(), frame_rate_scale, frames_per_second))
    return false;
  if (!options_chosen) choose_compression();
  if (!make_compressed_stream()) return false;
  if (sound_channels > 0 && !create_sound_stream()) return false;
  if (!set_format()) return false;
  // A picture's rows are 3 × width bytes; the bitmap's are padded to 4.
  if (3 * static_cast<std::int64_t>(width) != avifile::bitmap_row_bytes(width)) {
    padded_frame_.reset(new (std::nothrow) std::uint8_t[frame_bytes]());
  }
  is_open = true;
  frame_index = 0;
  return true;
}

bool AviWriter::open_file(const char* path, std::uint32_t mode) {
  if (avifile::file_open(&avi_file, path, mode, nullptr) != avifile::AVIERR_OK) {
    avi_file = nullptr;
    show_file_notice("保存するファイルが開けませんでしたわ", kCaptionTrouble);
    avifile::file_exit();
    return false;
  }
  return true;
}

bool AviWriter::create_stream(std::int32_t frame_width, std::int32_t frame_height,
                              std::int32_t scale, std::int32_t rate) {
  if (!avi_file) return false;
  width = frame_width;
  height = frame_height;
  bits_per_pixel = 24;
  bytes_per_pixel = 3;
  const std::int64_t bytes = static_cast<std::int64_t>(height) * avifile::bitmap_row_bytes(width);
  const bool fits = width > 0 && height > 0 && bytes <= INT32_MAX;
  frame_bytes = fits ? static_cast<std::int32_t>(bytes) : 0;

  avifile::AviStreamInfo info{};
  info.fccType = avifile::streamtypeVIDEO;
  info.fccHandler = avifile::kFourccDib;
  info.dwScale = static_cast<std::uint32_t>(scale);
  info.dwRate = static_cast<std::uint32_t>(rate);
  info.dwSuggestedBufferSize = static_cast<std::uint32_t>(frame_bytes);
  info.rcFrame = {0, 0, width, height};
  // A frame too large for the bitmap layout's 32-bit sizes is refused like
  // any stream the service will not make.
  if (!fits || avifile::file_create_stream(avi_file, &raw_stream, &info) != avifile::AVIERR_OK) {
    raw_stream = nullptr;
    show_notice("編集用ストリームが作られませんでしたわ", kCaptionTrouble);
    avifile::file_release(avi_file);
    avi_file = nullptr;
    avifile::file_exit();
    return false;
  }
  return true;
}

void AviWriter::choose_compression() {
  avifile::AviCompressOptions* options[1] = {&compress_options};
  avifile::save_options_free(1, options);
  compress_options = {};
  avifile::save_options(ws::kNoWindow,
                        avifile::ICMF_CHOOSE_KEYFRAME | avifile::ICMF_CHOOSE_DATARATE, 1,
                        &raw_stream, options);
  options_chosen = true;
}

bool AviWriter::make_compressed_stream() {
  if (!avi_file) return false;
  if (avifile::make_compressed_stream(&compressed_stream, raw_stream, &compress_options, nullptr) !=
      avifile::AVIERR_OK) {
    compressed_stream = nullptr;
    show_notice("圧縮ストリームの作成に失敗しました", kCaptionSerious);
    avifile::stream_release(raw_stream);
    raw_stream = nullptr;
    avifile::file_release(avi_file);
    avi_file = nullptr;
    avifile::file_exit();
    return false;
  }
  return true;
}

bool AviWriter::create_sound_stream() {
  if (!avi_file) return false;
  avifile::WaveFormatEx wave{};
  wave.wFormatTag = avifile::WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<std::uint16_t>(sound_channels);
  wave.nSamplesPerSec = static_cast<std::uint32_t>(sound_rate);
  wave.nBlockAlign = static_cast<std::uint16_t>(2 * sound_channels);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.wBitsPerSample = 16;
  avifile::AviStreamInfo info{};
  info.fccType = avifile::streamtypeAUDIO;
  info.dwScale = 1;
  info.dwRate = wave.nSamplesPerSec;
  info.dwSampleSize = wave.nBlockAlign;
  const bool made =
      sound_rate > 0 && sound_channels <= 2 &&
      avifile::file_create_stream(avi_file, &sound_stream, &info) == avifile::AVIERR_OK &&
      avifile::stream_set_format(sound_stream, 0, &wave, sizeof wave) == avifile::AVIERR_OK;
  if (!made) {
    show_notice("音声ストリームが作られませんでしたわ", kCaptionTrouble);
    release_everything();
    return false;
  }
  return true;
}

bool AviWriter::set_format() {
  if (!avi_file) return false;
  avifile::BitmapInfoHeader header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = avifile::BI_RGB;
  header.biSizeImage = static_cast<std::uint32_t>(frame_bytes);
  if (avifile::stream_set_format(compressed_stream, 0, &header, sizeof header) !=
      avifile::AVIERR_OK) {
    show_notice("ストリームのフォーマットを設定するのに失敗しましたわ。", kCaptionSerious);
    release_everything();
    return false;
  }
  return true;
}

bool AviWriter::write_frame(const std::uint8_t* pixels) {
  if (!avi_file) return false;
  const std::uint8_t* frame = pixels;
  const bool needs_padding =
      3 * static_cast<std::int64_t>(width) != avifile::bitmap_row_bytes(width);
  if (needs_padding && padded_frame_) {
    // Row by row from the caller's picture, which holds exactly
    // height × 3 × width bytes; the padding stays zero.
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t padded_row = static_cast<std::size_t>(avifile::bitmap_row_bytes(width));
    for (std::int32_t y = 0; y < height; ++y) {
      std::memcpy(padded_frame_.get() + y * padded_row, pixels + y * row, row);
    }
    frame = padded_frame_.get();
  }
  // Without its padded buffer (out of memory) the frame cannot be written
  // without reading past the picture: it fails like any other write.
  const bool written =
      (!needs_padding || padded_frame_) &&
      avifile::stream_write(compressed_stream, frame_index, 1, frame, frame_bytes,
                            avifile::AVIIF_KEYFRAME, nullptr, nullptr) == avifile::AVIERR_OK;
  if (!written) {
    release_everything();
    show_write_failure();
    return false;
  }
  ++frame_index;
  return true;
}

bool AviWriter::write_sound(const std::int16_t* samples, std::int32_t count) {
  if (!avi_file || !sound_stream) return false;
  const std::int64_t bytes = static_cast<std::int64_t>(count) * 2 * sound_channels;
  if (count <= 0 || bytes > INT32_MAX) return false;
  if (avifile::stream_write(sound_stream, -1, count, samples, static_cast<std::int32_t>(bytes), 0,
                            nullptr, nullptr) != avifile::AVIERR_OK) {
    release_everything();
    show_write_failure();
    return false;
  }
  return true;
}

bool AviWriter::close() {
  bool complete = true;
  if (avi_file && !release_everything()) {
    // A movie given up because a signal came did not fail to be written;
    // the program is ending, and a message box would hold that up.
    if (!interruption_requested()) show_write_failure();
    complete = false;
  }
  is_open = false;
  return complete;
}

void AviWriter::abandon() {
  if (avi_file) avifile::file_give_up(avi_file);
  release_everything();
  is_open = false;
}

bool AviWriter::release_everything() {
  if (raw_stream) {
    avifile::stream_release(raw_stream);
    raw_stream = nullptr;
  }
  if (compressed_stream) {
    avifile::stream_release(compressed_stream);
    compressed_stream = nullptr;
  }
  if (sound_stream) {
    avifile::stream_release(sound_stream);
    sound_stream = nullptr;
  }
  bool complete = true;
  if (avi_file) {
    avifile::file_release(avi_file);
    complete = avifile::last_file_complete();
    avi_file = nullptr;
  }
  avifile::file_exit();
  padded_frame_.reset();
  return complete;
}

}  // namespace vastrel

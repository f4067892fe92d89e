#pragma once

// Animated WebP movies read back by libwebp's own decoder (FFmpeg 5.1 reads
// no animated WebP).

#include <webp/demux.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace vastrel::test_support {

// Every frame of an animated WebP as libwebp composes it, top-down BGR; its
// loop count and frame count too where asked. Empty when it does not decode.
inline std::string decode_webp(const std::filesystem::path& movie, int* loop_count = nullptr,
                               int* frames = nullptr) {
  const std::string file = read_whole_file(movie);
  WebPData data{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_BGRA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return "";
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  if (loop_count) *loop_count = static_cast<int>(info.loop_count);
  if (frames) *frames = static_cast<int>(info.frame_count);
  std::string bytes;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  while (WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
    for (std::uint32_t i = 0; i < info.canvas_width * info.canvas_height; ++i) {
      bytes.append(reinterpret_cast<const char*>(canvas + 4 * i), 3);
    }
  }
  WebPAnimDecoderDelete(decoder);
  return bytes;
}

}  // namespace vastrel::test_support

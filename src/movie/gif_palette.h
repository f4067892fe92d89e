#pragma once

// The 256 colours of an animated GIF, chosen once for the whole movie with
// libavfilter: palettegen counts the colours of every frame (stats_mode
// full) and makes one palette of them; paletteuse then maps each frame onto
// it with its default error diffusion (sierra2_4a). The palette needs every
// frame before the first can be mapped, so the frames come twice: first to
// add(), then, after make_palette(), to map().

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace vastrel {

class GifPalette {
 public:
  GifPalette() = default;
  ~GifPalette();
  GifPalette(const GifPalette&) = delete;
  GifPalette& operator=(const GifPalette&) = delete;

  // Frames of width × height BGRA pictures, timed in `time_base`. Each call
  // returns false when libavfilter fails (out of memory).
  bool start(int width, int height, AVRational time_base);
  // The first pass: one frame's colours counted.
  bool add(const AVFrame* picture);
  // Ends the first pass and makes the palette.
  bool make_palette();
  // The second pass: hands a frame over to be mapped, or null after the
  // last one. next() then gives the mapped frames (PAL8, the palette in
  // data[1]) until it returns false: with *failed false when none is ready
  // (or, after the end, none is left), true on an error.
  bool map(const AVFrame* picture);
  bool next(AVFrame* mapped, bool* failed);
  // Frees the filters and the palette.
  void clear();

 private:
  bool build_mapping();

  int width_ = 0;
  int height_ = 0;
  AVRational time_base_{1, 30};
  AVFilterGraph* counting_ = nullptr;
  AVFilterContext* counting_in_ = nullptr;
  AVFilterContext* counting_out_ = nullptr;
  AVFrame* palette_ = nullptr;
  AVFilterGraph* mapping_ = nullptr;
  AVFilterContext* mapping_in_ = nullptr;
  AVFilterContext* mapping_palette_ = nullptr;
  AVFilterContext* mapping_out_ = nullptr;
};

}  // namespace vastrel

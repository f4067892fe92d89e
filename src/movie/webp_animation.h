#pragma once

// The timing of an animated WebP as libwebp's animation encoder assembles
// it, made exact. The encoder gets whole milliseconds cut off from each
// frame's time, gives the last frame the duration of the one before, and
// makes a one-frame movie a still picture (no animation chunk, no loop).
// retime_webp_animation rewrites the assembled file so that frame k is shown
// from round(k × 1000 / rate) ms to round((k + 1) × 1000 / rate) ms: the
// durations add up to the movie's length, and one frame is an animation of
// one frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vastrel {

// `frames` were given to the encoder at `frames_per_second`; the file is
// `width` × `height`. False, leaving *retimed as it was, when `webp` is not
// a WebP file of the layout libwebp writes.
bool retime_webp_animation(const std::uint8_t* webp, std::size_t size, std::int32_t frames,
                           std::int32_t frames_per_second, std::int32_t width, std::int32_t height,
                           std::vector<std::uint8_t>* retimed);

// Where a movie of `frames_per_second` shows frame `frame`, in units of
// 1 / `units_per_second` of a second, rounded to the nearest (GIF's
// hundredths, WebP's milliseconds).
std::int64_t frame_start(std::int64_t frame, std::int32_t frames_per_second,
                         std::int32_t units_per_second);

}  // namespace vastrel

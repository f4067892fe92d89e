#pragma once

// The frames of an animation: how many there are, the lens strength of each,
// and the one loop that computes them into one accumulation buffer. The
// program's render job and the command-line renderer both run their
// animations through it, each with its own progress and its own way of
// storing a frame.

#include <cstdint>

#include "base/function_ref.h"
#include "image/raster_image.h"
#include "lens/deflection.h"
#include "lens/frame_lens.h"
#include "lens/lens_parameters.h"

namespace vastrel {

class FrameRenderer;

// F: frames_per_second × duration_seconds, the product in double precision,
// truncated toward zero (0 for a product that is not positive, the largest
// 32-bit count for one beyond it).
std::int32_t animation_frame_count(std::int32_t frames_per_second, float duration_seconds);

// Whether frame n belongs to the animation: n ≤ frames_per_second ×
// duration_seconds, the product in double precision.
bool animation_has_frame(std::int32_t n, std::int32_t frames_per_second, float duration_seconds);

// The lens strength of frame n: (n × alpha) / (frames_per_second ×
// duration_seconds), with n first made single precision, the products and
// the quotient in double precision, the result rounded to single precision.
float animation_strength(std::int32_t n, float alpha, std::int32_t frames_per_second,
                         float duration_seconds);


// The program's own animation at frame n: animation_strength's strength,
// the model, magnification, centre and distance as `lens` holds them.
FrameLens growing_lens(std::int32_t n, const LensParameters& lens, std::int32_t frames_per_second);

// How the frames of an animation may differ from the program's own: the lens
// of frame n (asked once a frame, after start_frame), and the samples per
// side of each output pixel (1: one sample, the plain frame; see
// FrameRenderer::render_frame_supersampled).
struct FrameSource {
  FunctionRef<FrameLens(std::int32_t n)> lens_of_frame;
  std::int32_t samples_per_side;
};

struct AnimationHooks {
  // Before frame n of F is computed.
  FunctionRef<void(std::int32_t n, std::int32_t frame_count)> start_frame;
  // Before each row of a frame (deflect_frame's before_row).
  BeforeRow before_row;
  // The finished frame, packed blue-green-red, bottom row first. False stops
  // the animation.
  FunctionRef<bool(const RasterImage& frame)> finish_frame;
};

enum class AnimationEnd {
  Complete,     // every frame was finished
  Stopped,      // finish_frame returned false
  OutOfMemory,  // the renderer's tables could not be had; no frame was lost
  Interrupted,  // a signal came (base/interruption.h); the frames before it are finished
};

// Renders frames n = 1, 2, ... while n ≤ frames_per_second × duration into
// `output` (W × H × 3) through `accumulation` (W × H × 3 floats, cleared by
// the caller once for the whole animation: a pixel whose source point leaves
// the picture keeps the colour of the frame before). `lens` and
// `frames_per_second` are read afresh at every frame, so a hook may change
// them; `frame_count` is the F the caller set up and shows. A signal held
// off by a DeferredInterruption stops the loop before the next frame; one
// that comes during the last frame ends it as Interrupted as well.
// Computed with the straightforward reference.
AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks);

// The same frames, the same bytes, computed by `renderer` (one for the whole
// animation, so that its tables serve every frame).
AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks, FrameRenderer& renderer);

// The frames of `frames` instead of the growing lens, computed by
// `renderer`; the frame count and the loop are those above (lens's duration
// and frames_per_second, read at every frame). With growing_lens and one
// sample these are the frames above, call for call.
AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks, FrameRenderer& renderer,
                                  const FrameSource& frames);

}  // namespace vastrel

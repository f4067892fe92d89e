/*
 * Works out how many frames an animation has and how strong the lens is in each, and runs the loop
 * that renders them. Each run_animation_frames overload ends up in run_frames, giving it one
 * callback for the lens of frame n and one that computes the frame; run_frames alone settles the
 * order of the steps and how the run ends. Rate and duration are reached through references and
 * read again at every turn. The accumulation buffer is not cleared here between frames, so earlier
 * colours can carry over.
 */
#include "lens/animation_frames.h"

#include "base/interruption.h"
#include "lens/frame_renderer.h"

namespace vastrel {

namespace {

// Frame count, membership test and strength all use this one product, so they agree on where the
// animation ends. Both factors widen to double exactly; only the product can round.
double frame_product(std::int32_t frames_per_second, float duration_seconds) {
  return static_cast<double>(frames_per_second) * static_cast<double>(duration_seconds);
}

}  // namespace

// 10 frames a second for 1.25 seconds make 12.5, so 12 frames.
std::int32_t animation_frame_count(std::int32_t frames_per_second, float duration_seconds) {
  const double product = frame_product(frames_per_second, duration_seconds);
  if (!(product > 0.0)) return 0;  // also NaN
  // Tested before the cast, because converting a double beyond the 32-bit range is undefined.
  if (product >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(product);
}

// With a product of 12.5, frame 12 belongs and frame 13 does not, matching the count of 12. A NaN
// product compares false, so the loop runs no frame.
bool animation_has_frame(std::int32_t n, std::int32_t frames_per_second, float duration_seconds) {
  return static_cast<double>(n) <= frame_product(frames_per_second, duration_seconds);
}

// With alpha 0.5 and a product of 12.5, frame 5 gets 2.5 / 12.5 = 0.2 and the last, frame 12, gets
// 0.48; alpha itself is reached only when the product is whole. A zero product would divide by
// zero, but animation_has_frame admits no frame from 1 on with one.
float animation_strength(std::int32_t n, float alpha, std::int32_t frames_per_second,
                         float duration_seconds) {
  // Single precision holds whole numbers exactly up to 16777216; beyond that n may be rounded
  // here.
  const double frame = static_cast<float>(n);
  return static_cast<float>((frame * static_cast<double>(alpha)) /
                            frame_product(frames_per_second, duration_seconds));
}

// Only the strength depends on n. The values match FrameLens's fields by position, so their order
// must follow that type's declaration.
FrameLens growing_lens(std::int32_t n, const LensParameters& lens, std::int32_t frames_per_second) {
  return {animation_strength(n, lens.alpha, frames_per_second, lens.duration_seconds),
          lens.magnification,
          lens.bh_x,
          lens.bh_y,
          lens.model,
          lens.distance};
}

namespace {

// Computes one frame with the given lens into the accumulation buffer and
// packs it into the output picture; false when the memory for it is not
// there.
using FrameStep = FunctionRef<bool(const FrameLens& frame_lens)>;
using LensOfFrame = FunctionRef<FrameLens(std::int32_t n)>;

// An animation without frames calls no hook and ends as Complete, unless a signal is pending.
AnimationEnd run_frames(const LensParameters& lens, const std::int32_t& frames_per_second,
                        std::int32_t frame_count, const RasterImage& output,
                        const AnimationHooks& hooks, LensOfFrame lens_of_frame,
                        FrameStep compute_frame) {
  for (std::int32_t n = 1; animation_has_frame(n, frames_per_second, lens.duration_seconds); ++n) {
    // Asked before start_frame, so that no frame is announced after a signal already seen.
    if (interruption_requested()) return AnimationEnd::Interrupted;
    hooks.start_frame(n, frame_count);
    // The lens is asked for after start_frame, so a change that hook makes to the parameters
    // already counts for this frame.
    if (!compute_frame(lens_of_frame(n))) return AnimationEnd::OutOfMemory;
    if (!hooks.finish_frame(output)) return AnimationEnd::Stopped;
    // A product beyond the 32-bit range admits every n, and ++n would overflow after this one.
    if (n == INT32_MAX) break;
  }
  // A signal during the last frame: every frame is finished, but the movie
  // ends as an interrupted one (a file it would replace stays).
  return interruption_requested() ? AnimationEnd::Interrupted : AnimationEnd::Complete;
}

}  // namespace

AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks) {
  const std::int32_t width = output.width();
  const std::int32_t height = output.height();
  const auto growing = [&](std::int32_t n) { return growing_lens(n, lens, frames_per_second); };
  return run_frames(lens, frames_per_second, frame_count, output, hooks, growing,
                    [&](const FrameLens& frame) {
                      // On failure packing is skipped, and output still holds the frame before.
                      if (!deflect_frame(source, accumulation, width, height, frame,
                                         hooks.before_row)) {
                        return false;
                      }
                      pack_frame(accumulation, output, /*reverse_channels=*/true);
                      return true;
                    });
}

AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks, FrameRenderer& renderer) {
  // Refers to lens and frames_per_second instead of copying them, so changes made by hooks reach
  // growing_lens.
  const auto growing = [&](std::int32_t n) { return growing_lens(n, lens, frames_per_second); };
  return run_animation_frames(source, lens, frames_per_second, frame_count, accumulation, output,
                              hooks, renderer, FrameSource{growing, 1});
}

AnimationEnd run_animation_frames(const RasterImage& source, const LensParameters& lens,
                                  const std::int32_t& frames_per_second, std::int32_t frame_count,
                                  float* accumulation, RasterImage& output,
                                  const AnimationHooks& hooks, FrameRenderer& renderer,
                                  const FrameSource& frames) {
  // Here lens supplies only the duration; the strength and the rest come from frames. The renderer
  // fills output itself, so no pack_frame follows, and its false ends the run as OutOfMemory.
  return run_frames(lens, frames_per_second, frame_count, output, hooks, frames.lens_of_frame,
                    [&](const FrameLens& frame) {
                      return renderer.render_frame_supersampled(source, accumulation, output, frame,
                                                                frames.samples_per_side,
                                                                /*reverse_channels=*/true,
                                                                hooks.before_row);
                    });
}

}  // namespace vastrel

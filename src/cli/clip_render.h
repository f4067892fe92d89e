#pragma once

// A clip through the lens: every frame of a movie that FFmpeg's libraries
// read, each lensed exactly as the still of that frame would be (from a black
// picture, so that a pixel whose source point falls outside the frame is
// black), into a movie of the container OUTPUT's name gives, with the
// clip's times and its sound.

#include "cli/render_options.h"

namespace vastrel::cli {

// Renders the clip options.source into options.output. Returns the exit
// status: 0 when every frame the clip holds was written (a clip cut short
// gives the frames before the cut, and one line on standard output says
// where it stopped); 1, with one line on standard error, when the clip
// cannot be read or the movie cannot be written (an existing OUTPUT is then
// unchanged; a new one keeps the frames written, as movies do).
int render_clip(const RenderOptions& options);

// The output width for `height` rows from a source of source_width x
// source_height: 4 : 3, or with --aspect source the source's own shape,
// rounded to the nearest whole pixel (at least 1).
std::int32_t output_width_of(const RenderOptions& options, std::int32_t height,
                             std::int32_t source_width, std::int32_t source_height);

}  // namespace vastrel::cli

#pragma once

// The animation of the command line: the program's own animation (or the
// lens --animate moves), frame by frame into a movie. AVI movies go through
// the program's movie writer, with the codec and its settings from the
// command line instead of the options dialog; the other containers through
// MovieWriter.

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/render_options.h"
#include "image/raster_image.h"

namespace vastrel {
class AviWriter;
class MovieWriter;
struct MovieContainerInfo;
struct MovieSettings;
}

namespace vastrel::cli {

// The compression options the dialog would have left for these settings.
void choose_avi_codec(const AnimationOptions& movie, AviWriter& writer);

// ": No space left on device" when the writer's last movie failed for the
// system's reason, or nothing.
std::string reason_of(const AviWriter& writer);

// A movie of `container` made with the codec and settings of `movie`, at
// its frame rate.
MovieSettings movie_settings_for(const AnimationOptions& movie,
                                 const MovieContainerInfo& container);

// What a failed movie left at its path, once the writer is closed, for the
// line that reports the failure: "is unchanged" (it replaced a file), "holds
// N whole frames", or why it was removed.
std::string left_after_failure(bool replaces, const MovieWriter& writer,
                               const MovieContainerInfo& container);

// The tallest output whose movie players still read (the width follows
// from the height).
std::int32_t tallest_readable_height(std::int32_t height);

// Prints the codecs this machine offers, one a line: the name --codec takes,
// the title, the containers that take it and the settings it honours; then
// each container's default.
void print_codecs(std::FILE* stream);

// Renders the movie to options.output. Returns the exit status: 0 when every
// frame was written; 1 when the movie could not be started or a frame could
// not be written (the writer's message is on standard error, and the frames
// written before stay playable).
int render_animation(const RasterImage& source, const RenderOptions& options);

}  // namespace vastrel::cli

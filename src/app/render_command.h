#pragma once

// The vastrel-render command that makes the still the desktop program would
// save for the current settings, for the preview's menu entry
// コマンドをコピー: every value printed so that it reads back to the same
// float, the paths quoted for a POSIX shell.

#include <string>

#include "lens/lens_parameters.h"

namespace vastrel {

// The shortest decimal text that strtof reads back to exactly `value`
// ("0.2", "0.231343284"); finite values only.
std::string shortest_float_text(float value);

// `text` as one word of a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes, each ' in it
// written '\''.
std::string shell_quoted(const std::string& text);

// The file the command writes: the source's name with "_n" before its
// extension, as the still's save dialog first proposes it; a PNG when no
// writer takes the source's own extension (a PSD, say).
std::string command_output_path(const std::string& source_path);

// "vastrel-render --alpha A --magnification M --bh-x X --bh-y Y --height H
// [--lens NAME] [--distance D] SOURCE OUTPUT": --lens only when the model is
// not the default, --distance only when the model uses one and it is not
// the default. A path that would read as an option comes after "--".
std::string render_command(const LensParameters& lens, const std::string& source_path,
                           const std::string& output_path);

// The command for the still of `lens` from the picture loaded from
// `loaded_path`: the path made absolute (from the working folder), so that
// the command works from any folder, and the output beside it.
std::string still_render_command(const LensParameters& lens, const std::string& loaded_path);

}  // namespace vastrel

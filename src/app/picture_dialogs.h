#pragma once

// The program's load and save flows: the file dialogs with their fixed
// titles and filters, the questions when a file is missing or cannot be
// written, and the retries they lead to. The path buffers they work on are
// the program's (app/program_state.h).

#include <string>
#include <vector>

#include "base/path_buffer.h"
#include "image/raster_image.h"
#include "window/window_system.h"

namespace vastrel {

// The dialog filters.
extern const std::vector<ws::FileFilter> kLoadFilter;       // load and load retry
extern const std::vector<ws::FileFilter> kStillFilter;      // JPEG, BMP, PNG
extern const std::vector<ws::FileFilter> kSaveRetryFilter;  // BMP, JPEG
extern const std::vector<ws::FileFilter> kMovieFilter;      // *.avi

// The extension in the first filter's description: "JPEG(*.jpg)" gives "jpg".
std::string default_extension_of(const std::vector<ws::FileFilter>& filter);

// File dialogs; true when the user confirmed a file.
bool choose_open_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_folder);
bool choose_save_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_path);

// Pictures. `wanted_channels` is the channel count a reader that keeps the
// image's own count (BMP, PSD) gives the picture. A load that fails leaves
// `image` as it was. After a load, `loaded_from` (when given) holds the file
// the picture came from, which after the missing-file question is not
// `path`.
bool load_picture(RasterImage& image, ws::Window owner, const PathBuffer& path, int wanted_channels,
                  PathBuffer* loaded_from = nullptr);
bool load_picture_with_dialog(RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_folder, int wanted_channels,
                              PathBuffer* loaded_from = nullptr);
bool save_picture(const RasterImage& image, ws::Window owner, PathBuffer& path);
bool save_picture_with_dialog(const RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_path);

}  // namespace vastrel

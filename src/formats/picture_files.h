#pragma once

// Loading and saving pictures by file name: the retry questions, the reader or
// writer chosen by the extension, the file dialogs with their fixed titles and
// filters, and the shared path buffers.

#include <string>
#include <vector>

#include "formats/path_buffer.h"
#include "image/raster_image.h"
#include "ui/window_system.h"

namespace vastrel {

// The shared path buffers, each empty at start.
extern PathBuffer source_path;
extern PathBuffer still_output_path;
extern PathBuffer default_open_folder;
extern PathBuffer default_save_path;

// The dialog filters.
extern const std::vector<ws::FileFilter> kLoadFilter;       // load and load retry
extern const std::vector<ws::FileFilter> kStillFilter;      // JPEG, BMP, PNG
extern const std::vector<ws::FileFilter> kSaveRetryFilter;  // BMP, JPEG
extern const std::vector<ws::FileFilter> kMovieFilter;      // *.avi

// Path operations.
PathBuffer& replace_extension(PathBuffer& path, const char* extension);
PathBuffer& insert_name_suffix(PathBuffer& path, const char* suffix);
void folder_of(const char* path, PathBuffer& out);
void program_folder(PathBuffer& out);
std::string default_extension_of(const std::vector<ws::FileFilter>& filter);

// File dialogs; true when the user confirmed a file.
bool choose_open_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_folder);
bool choose_save_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_path);

// Pictures. `wanted_channels` is the channel count a reader that keeps the
// image's own count (BMP, PSD) gives the picture. A load that fails leaves
// `image` as it was.
bool load_picture(RasterImage& image, ws::Window owner, const PathBuffer& path,
                  int wanted_channels);
bool load_picture_with_dialog(RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_folder, int wanted_channels);
bool save_picture(const RasterImage& image, ws::Window owner, PathBuffer& path);
bool save_picture_with_dialog(const RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_path);

// The same rules without questions or dialogs, for callers that report
// failures in their own words (the command-line renderer).
enum class LoadOutcome { Loaded, NotOpened, NoReader, ReaderFailed };
LoadOutcome read_picture_file(RasterImage& image, const char* path, int wanted_channels);

enum class SaveOutcome { Written, NoWriter, NotOpened, WriterFailed };
bool has_picture_writer(const char* path);
// Atomic: the file at `path` is replaced only by a complete new file.
SaveOutcome write_picture_file(const RasterImage& image, const char* path);

}  // namespace vastrel

#pragma once

// Reading and writing pictures by file name: the one table of extensions
// chooses the reader or writer. No questions, no dialogs; callers report
// failures in their own words (the program's load and save flows in
// app/picture_dialogs.h, the command-line renderer).

#include <cstdio>
#include <vector>

#include "image/raster_image.h"

namespace vastrel {

// One row of the extension table: a name whose extension begins with
// `extension` or with `alternative` (null when there is none) is read or
// written by that row's format. Case matters.
struct ExtensionRow {
  const char* extension;
  const char* alternative;
};
std::vector<ExtensionRow> reader_extensions();  // .bmp .psd .jpg/.JPG .png
std::vector<ExtensionRow> writer_extensions();  // .bmp/.BMP .jpg/.JPG .png/.PNG

enum class LoadOutcome { Loaded, NotOpened, NoReader, ReaderFailed };

// Opens `path` for reading; a folder opens too but reads nothing, so it
// counts as a file that cannot be opened (errno EISDIR). Null on failure.
std::FILE* open_picture_file(const char* path);
// Every reader whose extension rule holds for `path` reads `stream` into a
// fresh picture, which takes the place of `image` only on success.
// `wanted_channels` is the channel count a reader that keeps the image's own
// count (BMP, PSD) gives the picture.
LoadOutcome read_picture_stream(RasterImage& image, const char* path, std::FILE* stream,
                                int wanted_channels);
// Both of the above; a failure leaves `image` as it was.
LoadOutcome read_picture_file(RasterImage& image, const char* path, int wanted_channels);

enum class SaveOutcome {
  Written,
  NoWriter,
  NotOpened,     // errno says why
  WriterFailed,  // after the writer's own report; errno is the system's reason, or 0
  NotCommitted,  // the complete picture could not be flushed or put in place; errno says why
};
bool has_picture_writer(const char* path);
// Whether a reader's extension rule holds for `path`.
bool has_picture_reader(const char* path);
// Atomic: the file at `path` is replaced only by a complete new file; after
// any failure a file already there keeps its content.
SaveOutcome write_picture_file(const RasterImage& image, const char* path);

}  // namespace vastrel

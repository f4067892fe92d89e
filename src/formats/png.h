#pragma once

// PNG through libpng (png_init_io on the caller's stream). Every file is read
// as 8-bit samples: palettes become RGB, a tRNS chunk becomes an alpha channel,
// 16-bit samples keep their high byte and 1-, 2- and 4-bit grey is scaled to
// 0..255. Three- and four-channel images are written as 8-bit RGB and RGBA.

#include <cstdio>

#include "image/raster_image.h"

namespace vastrel {

// On false (a refusal printed on standard output, or libpng's own message on
// standard error) `image` is unchanged.
// The image data of plain files (8-bit RGB or RGBA, not interlaced, nothing
// to transform) is inflated and unfiltered here, past libpng; libpng reads
// everything else, and such a file again whenever anything in its image data
// is not as it should be. read_png_through_libpng leaves it all to libpng:
// the same pictures and messages, more slowly.
bool read_png(RasterImage& image, std::FILE* stream);
bool read_png_through_libpng(RasterImage& image, std::FILE* stream);

// Who read the image data of the last file read_png took on this thread.
enum class PngRowsReadBy { Libpng, Reader, LibpngAfterReader };
PngRowsReadBy png_rows_last_read_by();
bool write_png(const RasterImage& image, std::FILE* stream);

// The threads read_png and write_png use (0, the default: one per hardware
// thread): read_png two at most, write_png as many as it has bands of rows to
// compress. The file's bytes are the same on any number.
void set_png_threads(int threads);

}  // namespace vastrel

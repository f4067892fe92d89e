#pragma once

// JPEG through libjpeg's 6b interface (libjpeg-turbo), reading and writing the
// caller's stream with jpeg_stdio_src and jpeg_stdio_dest. Files are written
// as baseline JFIF, 4:2:0, quality 95, with Huffman tables optimised for the
// picture.

#include <cstdio>

#include "image/raster_image.h"

namespace vastrel {

constexpr int kJpegQuality = 95;

// A fatal libjpeg error prints libjpeg's message on standard error, as its
// standard error manager does, and makes the operation return false; warnings
// are printed and the operation goes on. A file whose scans hold less than a
// sixteenth of the least its picture takes (every block coded once: two bits
// a block when sequential, one when progressive), or less than the scans it
// has finished take, is refused on standard output. On false `image` is
// unchanged.
bool read_jpeg(RasterImage& image, std::FILE* stream);
// The image must have three channels (red, green, blue).
bool write_jpeg(const RasterImage& image, std::FILE* stream);

}  // namespace vastrel

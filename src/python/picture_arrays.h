#pragma once

// Pictures between numpy and the renderer. numpy's arrays are H × W × C,
// the top row first, red-green-blue; a RasterImage keeps its bottom row
// first. Every array the module takes is checked first, so that a wrong
// dtype or shape is a ValueError that says what was expected, never a read
// outside the array.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "image/raster_image.h"

namespace vastrel::python {

namespace py = pybind11;

// A C-contiguous uint8 array of H × W (grey) or H × W × C with C from
// `fewest` to `most` channels; otherwise a ValueError naming `what` and
// what was expected.
py::array checked_picture_array(const py::handle& object, const char* what, int fewest, int most);

// The array's samples as a RasterImage (rows turned bottom first). Raises
// MemoryError when the copy's memory is not there.
RasterImage image_from_array(const py::array& array);

// A new H × W × C array of the image, top row first; with `reversed` the
// image's pixels are blue-green-red (a movie frame) and come out red first.
py::array_t<std::uint8_t> array_from_image(const RasterImage& image);
// The same into an existing array of the image's shape, without the GIL.
void copy_image_to(const RasterImage& image, bool reversed, std::uint8_t* array_samples);

// A file name as the system takes it, from str, bytes or os.PathLike.
std::string file_name(const py::handle& path);

// The picture argument of render and frames: an array, or a file name read
// as vastrel-render reads its SOURCE.
RasterImage source_picture(const py::handle& picture);

// vastrel-render's texts for reading and writing files, raised as OSError
// (with errno, so FileNotFoundError and PermissionError come out) or
// ValueError.
RasterImage read_picture(const std::string& path, int wanted_channels);
void write_picture(const std::string& path, const RasterImage& image);

}  // namespace vastrel::python

/*
 * Moves pictures between Python objects, RasterImage and picture files. An incoming array goes
 * through checked_picture_array first, because the copy in image_from_array relies on its type,
 * shape and layout; a file name goes through file_name and read_picture instead, and
 * source_picture chooses between the two. File work runs with the GIL released and under one lock,
 * and its outcome becomes a Python exception only after both scopes have closed and the GIL is
 * held again.
 */
#include "python/picture_arrays.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "cli/render_options.h"
#include "formats/picture_files.h"

namespace vastrel::python {
namespace {

// The readers' and writers' notices (a PSD's unusual layers, say) go to the
// window system's one record of message boxes: one file at a time.
std::mutex file_lock;

// Spells a shape as Python prints a tuple: "(480, 640, 3)", "(5,)" with its trailing comma for one
// axis, "()" for none.
std::string shape_text(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

[[noreturn]] void raise_os_error(int error_number, const std::string& text) {
  if (error_number == 0) {
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
  }
  // Calling OSError with a number and a text lets Python choose the subclass, so ENOENT comes out
  // as FileNotFoundError.
  py::object error = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_OSError, "is", error_number, text.c_str()));
  if (!error) throw py::error_already_set();
  // The type is taken from the object made above, since it may be a subclass of OSError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

std::string file_name(const py::handle& path) {
  // A str is encoded with the file system's encoding; a type that os.fsencode refuses leaves here
  // as Python's own TypeError.
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  return encoded;
}

py::array checked_picture_array(const py::handle& object, const char* what, int fewest, int most) {
  const std::string expected = std::string(what) + ": expected a C-contiguous uint8 array of " +
                               (fewest == 1 ? "H x W or " : "") + "H x W x C, C from " +
                               std::to_string(fewest) + " to " + std::to_string(most);
  if (!py::isinstance<py::array>(object)) {
    throw py::value_error(expected + ", not " +
                          std::string(py::str(py::type::of(object).attr("__name__"))));
  }
  const py::array array = py::reinterpret_borrow<py::array>(object);
  // Two axes count as one channel only where one channel is allowed. Shape (480, 640) with
  // `fewest` 3 gives 0 channels, which the range check below refuses, as it does one or four axes.
  const bool grey = fewest == 1 && array.ndim() == 2;
  const py::ssize_t channels = grey ? 1 : array.ndim() == 3 ? array.shape(2) : 0;
  if (!array.dtype().is(py::dtype::of<std::uint8_t>()) || channels < fewest || channels > most) {
    throw py::value_error(expected + ", not " + std::string(py::str(array.dtype())) + " of shape " +
                          shape_text(array));
  }
  // image_from_array finds rows by multiplying, without looking at strides, so an array with gaps,
  // such as the slice a[:, ::2], would be copied wrongly.
  if (!(array.flags() & py::array::c_style)) {
    throw py::value_error(expected + "; this one is not contiguous "
                                     "(numpy.ascontiguousarray makes a copy that is)");
  }
  // Only the verdict matters, not the count. Passing it also means that the sides fit the 32-bit
  // casts in image_from_array.
  std::int32_t samples = 0;
  if (!checked_sample_count(array.shape(1), array.shape(0), channels, &samples)) {
    throw py::value_error(std::string(what) + ": a picture of shape " + shape_text(array) +
                          " is no picture here (at least one pixel, at most 2^31 - 1 samples)");
  }
  return array;
}

// The array must have passed checked_picture_array; nothing is checked again here.
RasterImage image_from_array(const py::array& array) {
  const std::int32_t height = static_cast<std::int32_t>(array.shape(0));
  const std::int32_t width = static_cast<std::int32_t>(array.shape(1));
  const std::int32_t channels = array.ndim() == 2 ? 1 : static_cast<std::int32_t>(array.shape(2));
  RasterImage image;
  if (!image.create(width, height, channels)) throw std::bad_alloc();
  const std::size_t row = static_cast<std::size_t>(width) * channels;
  const auto* samples = static_cast<const std::uint8_t*>(array.data());
  for (std::int32_t y = 0; y < height; ++y) {
    // With a height of 3, image rows 0, 1 and 2 come from array rows 2, 1 and 0.
    std::memcpy(image.buffer() + row * y, samples + row * (height - 1 - y), row);
  }
  return image;
}

void copy_image_to(const RasterImage& image, bool reversed, std::uint8_t* array_samples) {
  const std::int32_t height = image.height();
  const std::size_t row = static_cast<std::size_t>(image.width()) * image.channels();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = image.buffer() + row * (height - 1 - y);
    std::uint8_t* to = array_samples + row * y;
    if (!reversed) {
      std::memcpy(to, from, row);
      continue;
    }
    // Swapping the outer samples turns (1, 2, 3) into (3, 2, 1). The step of three means that a
    // reversed image must have exactly three channels.
    for (std::size_t i = 0; i < row; i += 3) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
    }
  }
}

py::array_t<std::uint8_t> array_from_image(const RasterImage& image) {
  // A shape given without strides makes a C-contiguous array, the layout copy_image_to writes.
  py::array_t<std::uint8_t> array({image.height(), image.width(), image.channels()});
  copy_image_to(image, false, array.mutable_data());
  return array;
}

RasterImage read_picture(const std::string& path, int wanted_channels) {
  RasterImage image;
  LoadOutcome outcome;
  int error_number = 0;
  {
    // The GIL is released before waiting for the lock, and the lock, declared later, is let go
    // before the GIL is taken back. In the other order a thread holding one could wait for the
    // other forever.
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> one_file_at_a_time(file_lock);
    // Cleared so that a number left by an earlier call is not reported, and saved right after the
    // read, before unlocking can change it.
    errno = 0;
    outcome = read_picture_file(image, path.c_str(), wanted_channels);
    error_number = errno;
  }
  switch (outcome) {
    case LoadOutcome::Loaded: break;
    case LoadOutcome::NotOpened:
      raise_os_error(error_number, "cannot open " + path + ": " + std::strerror(error_number));
    case LoadOutcome::NoReader:
      throw py::value_error("no reader for the extension of " + path + " (" +
                            cli::join_extensions(reader_extensions(), " ", " ") + ")");
    case LoadOutcome::ReaderFailed: throw py::value_error("could not read the picture in " + path);
  }
  return image;
}

void write_picture(const std::string& path, const RasterImage& image) {
  // An extension without a writer is refused before the lock is taken or a file touched, with the
  // list of those that would do.
  if (!has_picture_writer(path.c_str())) {
    const std::vector<ExtensionRow> writers = writer_extensions();
    throw py::value_error("no writer for the extension of " + path + " (" +
                          cli::join_extensions(writers, " ", nullptr) + ", or " +
                          cli::join_alternatives(writers, " ") + ")");
  }
  SaveOutcome outcome;
  int error_number = 0;
  {
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> one_file_at_a_time(file_lock);
    errno = 0;
    outcome = write_picture_file(image, path.c_str());
    error_number = errno;
  }
  switch (outcome) {
    case SaveOutcome::Written: return;
    case SaveOutcome::NoWriter: throw py::value_error("no writer for the extension of " + path);
    case SaveOutcome::NotOpened:
      raise_os_error(error_number, "cannot write " + path + ": " + std::strerror(error_number));
    case SaveOutcome::WriterFailed:
    case SaveOutcome::NotCommitted: {
      // Without an error number there is no reason to append, and raise_os_error then raises a
      // plain OSError.
      const std::string reason =
          error_number != 0 ? std::string(": ") + std::strerror(error_number) : "";
      raise_os_error(error_number,
                     "writing " + path + " failed" + reason + "; any file there is unchanged");
    }
  }
}

RasterImage source_picture(const py::handle& picture) {
  if (py::isinstance<py::array>(picture)) {
    return image_from_array(checked_picture_array(picture, "picture", 1, 4));
  }
  if (py::isinstance<py::str>(picture) || py::isinstance<py::bytes>(picture) ||
      py::hasattr(picture, "__fspath__")) {
    // vastrel-render's SOURCE: BMP and PSD pictures with three channels.
    return read_picture(file_name(picture), 3);
  }
  throw py::value_error("picture: expected a numpy uint8 array or a file name, not " +
                        std::string(py::str(py::type::of(picture).attr("__name__"))));
}

}  // namespace vastrel::python

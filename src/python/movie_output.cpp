#include "python/movie_output.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "cli/animation_render.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "movie/encoder_settings.h"
#include "movie/movie_formats.h"
#include "movie/movie_writer.h"
#include "python/picture_arrays.h"

namespace vastrel::python {
namespace {

// The AVI service and the encoders' thread count are the process's own:
// movies are written one at a time.
std::mutex movie_lock;

[[noreturn]] void raise_error(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw py::error_already_set();
}

// The frames of one movie, one at a time: each array checked and turned
// into the writers' layout (blue-green-red, bottom row first).
class FrameFeed {
 public:
  explicit FrameFeed(const py::handle& frames)
      : frames_(py::reinterpret_borrow<py::object>(frames)) {}

  // The first frame's size; false when there is none.
  bool start() {
    iterator_ = py::iter(frames_);
    if (iterator_ == py::iterator::sentinel()) return false;
    const py::array first = checked_picture_array(*iterator_, "frame 1", 3, 3);
    height_ = static_cast<std::int32_t>(first.shape(0));
    width_ = static_cast<std::int32_t>(first.shape(1));
    if (!frame_.create(width_, height_, 3)) throw std::bad_alloc();
    return true;
  }
  // Whether `frames` can be gone through twice (GIF's palette): a list, not
  // a generator.
  bool passes_again() const { return !frames_.is(py::iter(frames_)); }
  // Back to the first frame. A one-pass iterator stays where start() left
  // it, at the first frame.
  void restart() {
    if (passes_again()) iterator_ = py::iter(frames_);
    number_ = 0;
  }

  // The next frame in frame(); false after the last.
  bool next() {
    if (number_ > 0) ++iterator_;
    if (iterator_ == py::iterator::sentinel()) return false;
    ++number_;
    const std::string what = "frame " + std::to_string(number_);
    const py::array array = checked_picture_array(*iterator_, what.c_str(), 3, 3);
    if (array.shape(0) != height_ || array.shape(1) != width_) {
      throw py::value_error(what + " is " + std::to_string(array.shape(0)) + " x " +
                            std::to_string(array.shape(1)) + "; the movie's frames are " +
                            std::to_string(height_) + " x " + std::to_string(width_));
    }
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    const auto* samples = static_cast<const std::uint8_t*>(array.data());
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t* from = samples + row * (height_ - 1 - y);
      std::uint8_t* to = frame_.buffer() + row * y;
      for (std::size_t i = 0; i < row; i += 3) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
      }
    }
    return true;
  }

  const RasterImage& frame() const { return frame_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t number() const { return number_; }

 private:
  py::object frames_;
  py::iterator iterator_;
  RasterImage frame_;
  std::int32_t width_ = 0, height_ = 0;
  std::int32_t number_ = 0;  // of the frame in frame_
};

// Runs write(frame) on every frame with the GIL released, Ctrl-C looked at
// between frames. False when a write failed; Python's exceptions (a bad
// frame, KeyboardInterrupt) go through after `stop` has ended the movie.
template <typename Write, typename Stop>
bool feed_frames(FrameFeed& feed, Write write, Stop stop) {
  try {
    while (feed.next()) {
      bool written = false;
      {
        py::gil_scoped_release unlocked;
        written = write(feed.frame());
      }
      if (!written) return false;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (...) {
    stop();
    throw;
  }
  return true;
}

void write_avi(const std::string& path, const cli::RenderOptions& options, FrameFeed& feed,
               bool replaces) {
  AviWriter writer;
  writer.frames_per_second = options.movie.frames_per_second;
  cli::choose_avi_codec(options.movie, writer);
  if (!writer.open(path.c_str(), feed.frame())) {
    raise_error(PyExc_OSError, "could not start the movie " + path + cli::reason_of(writer));
  }
  // Stopped from Python: a new movie keeps the frames it has, a file it
  // would replace stays as it was.
  const bool fed = feed_frames(
      feed, [&](const RasterImage& frame) { return writer.write_frame(frame.buffer()); },
      [&] { replaces ? writer.abandon() : static_cast<void>(writer.close()); });
  const bool finished = writer.close();
  const std::string why = cli::reason_of(writer);
  if (!fed) {
    raise_error(PyExc_OSError, "frame " + std::to_string(feed.number()) + " could not be written" +
                                   why + "; " + path + " holds " +
                                   std::to_string(writer.frames_in_file()) + " frames");
  }
  if (!finished) {
    raise_error(PyExc_OSError,
                "the end of the movie could not be written" + why + "; " + path + " is incomplete");
  }
}

void write_shareable(const std::string& path, const cli::RenderOptions& options, FrameFeed& feed,
                     bool replaces) {
  const MovieContainerInfo& container = movie_container_for(path);
  const MovieSettings settings = cli::movie_settings_for(options.movie, container);
  MovieWriter writer;
  if (writer.needs_analysis() || container.container == MovieContainer::Gif) {
    if (!feed.passes_again()) {
      throw py::value_error(std::string(container.extension) +
                            " movies take their frames twice, once for the palette: give a "
                            "list or vastrel.frames(), not an iterator");
    }
  }
  if (!writer.open(path.c_str(), settings, feed.width(), feed.height())) {
    raise_error(PyExc_OSError, "could not start the movie " + path + ": " + writer.error());
  }
  // What a failed movie left at the path, once it is closed.
  const auto left = [&] { return cli::left_after_failure(replaces, writer, container); };
  // Stopped from Python: a new movie keeps the frames it has, a file it
  // would replace stays as it was.
  const auto stop = [&] {
    if (replaces) {
      writer.abandon();
    } else {
      writer.close();
    }
  };
  if (writer.needs_analysis()) {
    feed.restart();
    const bool analysed = feed_frames(
        feed, [&](const RasterImage& frame) { return writer.analyse_frame(frame.buffer()); }, stop);
    if (!analysed || !writer.end_analysis()) {
      writer.close();
      raise_error(PyExc_OSError, writer.error() + "; " + path + " " + left());
    }
    feed.restart();
  }
  const bool fed = feed_frames(
      feed, [&](const RasterImage& frame) { return writer.write_frame(frame.buffer()); }, stop);
  if (!fed) {
    const std::string reason = writer.error();
    writer.close();
    raise_error(PyExc_OSError, "frame " + std::to_string(feed.number()) +
                                   " could not be written (" + reason + "); " + path + " " +
                                   left());
  }
  if (!writer.close()) raise_error(PyExc_OSError, writer.error() + "; " + path + " " + left());
}

}  // namespace

void write_movie(const std::string& path, const py::handle& frames, const KeywordValues& keywords) {
  cli::RenderOptions options;
  std::string error;
  if (!parse_keywords(keywords, true, path, options, error)) throw py::value_error(error);
  FrameFeed feed(frames);
  if (!feed.start()) throw py::value_error("write_movie needs at least one frame");
  if (!avifile::frame_size_readable(feed.width(), feed.height())) {
    throw py::value_error("a movie of " + std::to_string(feed.width()) + " x " +
                          std::to_string(feed.height()) + " pixels is larger than players read");
  }
  std::unique_lock<std::mutex> lock(movie_lock, std::defer_lock);
  {
    // Taken without the GIL: the thread that holds the lock may need it.
    py::gil_scoped_release unlocked;
    lock.lock();
  }
  movie_encoding::set_movie_threads(options.threads);
  std::error_code ignored;
  const bool replaces = std::filesystem::is_regular_file(path, ignored);
  feed.restart();
  if (movie_container_for(path).container == MovieContainer::Avi) {
    write_avi(path, options, feed, replaces);
  } else {
    write_shareable(path, options, feed, replaces);
  }
}

}  // namespace vastrel::python

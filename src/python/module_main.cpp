// The vastrel Python module: the renderer, the readers and writers and the
// movies of vastrel-render, on numpy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/render_options.h"
#include "cli/still_render.h"
#include "lens/animation_frames.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "lens/lens_models.h"
#include "movie/movie_formats.h"
#include "python/keyword_options.h"
#include "python/movie_output.h"
#include "python/picture_arrays.h"
#include "window/headless/headless_window_system.h"

namespace py = pybind11;

namespace vastrel::python {
namespace {

// The keywords of a still and, after them, those of a movie's frames and
// those of its file, as the command line names them.
const std::vector<std::string> kStillKeywords{"alpha",    "magnification", "bh_x",
                                              "bh_y",     "height",        "lens",
                                              "distance", "supersample",   "threads"};
// These lists feed the help text alone, through joined(). A new keyword also needs its place in
// the lambda's parameters, in the py::arg list and among the values handed to the parser.
const std::vector<std::string> kFrameKeywords{"fps", "duration", "animate", "ease"};
const std::vector<std::string> kMovieKeywords{"fps",       "codec",  "quality", "key_frame_every",
                                              "data_rate", "threads"};

// The caller must hold the GIL, as this sets Python's error before throwing. That is why the
// GIL-free blocks below carry a failure out in a variable and raise it afterwards.
[[noreturn]] void raise_memory_error(const std::string& text) {
  PyErr_SetString(PyExc_MemoryError, text.c_str());
  throw py::error_already_set();
}

// A keyword's py::arg with the option table's default.
py::arg_v keyword(const std::string& name) {
  // py::arg keeps the pointer: the names live as long as the module.
  static std::vector<std::unique_ptr<std::string>> names;
  // The vector may move its pointers as it grows, but the strings stay where they are on the heap,
  // so c_str() stays valid even for a short name. Each call adds an entry, also for a name used by
  // several functions.
  names.push_back(std::make_unique<std::string>(name));
  const char* kept = names.back()->c_str();
  const OptionDefault shown = option_default(name);
  switch (shown.kind) {
    case DefaultKind::Real: return py::arg_v(kept, shown.real);
    case DefaultKind::Whole: return py::arg_v(kept, shown.whole);
    case DefaultKind::Text: return py::arg_v(kept, shown.text);
    case DefaultKind::None: break;
  }
  // An option without a default to show becomes None, so its parameter in the lambda has to be a
  // std::optional. None then travels on as nullopt and the option table decides.
  return py::arg_v(kept, py::none(), "None");
}

// A number as the user wrote it, as Python prints it back: 0.0, 1e-05.
std::string number_text(double value) { return py::repr(py::float_(value)); }

// Python's repr is the shortest text that reads back as the same double, so a value loses nothing
// on its way through the parser. It needs the GIL.
std::optional<std::string> text_of(double value) { return number_text(value); }
std::optional<std::string> text_of(long long value) { return std::to_string(value); }
std::optional<std::string> text_of(const std::string& value) { return value; }
// An empty optional stays nullopt, which parse_keywords takes as a keyword left out. A filled one
// goes to the overload of its own type above.
template <typename T>
std::optional<std::string> text_of(const std::optional<T>& value) {
  return value ? text_of(*value) : std::nullopt;
}

// The lambdas fill this by position, in braces, so the order of the fields is part of the
// contract. The first four are all doubles: swapping two of them would still compile and would
// quietly exchange, say, bh_x and bh_y.
struct StillKeywords {
  double alpha, magnification, bh_x, bh_y;
  long long height;
  std::string lens;
  double distance;
  long long supersample;
  std::optional<long long> threads;

  // Appends to what is there, so that frames() can put the movie's values behind these in the same
  // list. The names must be keywords, with underscores, not options.
  void add_to(KeywordValues& values) const {
    values.insert(values.end(), {{"alpha", text_of(alpha)},
                                 {"magnification", text_of(magnification)},
                                 {"bh_x", text_of(bh_x)},
                                 {"bh_y", text_of(bh_y)},
                                 {"height", text_of(height)},
                                 {"lens", text_of(lens)},
                                 {"distance", text_of(distance)},
                                 {"supersample", text_of(supersample)},
                                 {"threads", text_of(threads)}});
  }
};

// animate={"bh_x": (-0.3, 1.6)}: --animate bh-x=-0.3:1.6, once for each.
void add_motions(const std::optional<py::dict>& animate, KeywordValues& values) {
  // No dict gives no pair. Otherwise each entry adds a pair of its own under the same name
  // "animate", which works because KeywordValues is a list of pairs and not a map.
  if (!animate) return;
  for (const auto& [key, value] : *animate) {
    std::string name = py::str(key);
    // The motion's name is part of a value here, not a keyword, so it gets its dashes by hand:
    // bh_x becomes bh-x, also in the error message below.
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    // A Python str is a sequence too, so "12" would otherwise pass as two items. Whatever is
    // refused becomes a py::sequence without an object, which the next test has to catch before
    // py::len looks at it.
    const py::sequence range =
        py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value)
            ? py::reinterpret_borrow<py::sequence>(value)
            : py::sequence();
    if (!range || py::len(range) != 2) {
      throw py::value_error("animate: " + name + " needs (FROM, TO), two numbers");
    }
    // py::float_ converts whatever Python's float() takes and raises Python's own error for the
    // rest. {"bh_x": (0, 1.6)} gives the value bh-x=0.0:1.6.
    values.push_back({"animate", name + "=" + number_text(py::float_(range[0])) + ":" +
                                     number_text(py::float_(range[1]))});
  }
}

// Gives the options or raises ValueError with the parser's message. Both callers hold a
// ClassicNumbers around it. The file names passed below are there for the parser's sake: render()
// and frames() return arrays.
cli::RenderOptions parsed(const KeywordValues& values, bool movie) {
  cli::RenderOptions options;
  std::string error;
  // Frames as a movie's: any container takes the default codec's frames.
  if (!parse_keywords(values, movie, movie ? "frames.avi" : "picture.png", options, error)) {
    throw py::value_error(error);
  }
  return options;
}

// The keywords are parsed before the picture is read, so a bad value is reported first and costs
// no reading. The numpy array is made while the GIL is held; the renderer's threads then work
// without it.
py::array_t<std::uint8_t> render(const py::object& picture, const StillKeywords& keywords) {
  KeywordValues values;
  cli::RenderOptions options;
  {
    // The block keeps the decimal point to the making and parsing of the text; the picture is read
    // after it has ended.
    ClassicNumbers numbers;
    keywords.add_to(values);
    options = parsed(values, false);
  }
  const RasterImage source = source_picture(picture);
  // The height is taken from the parsed options rather than from the keyword, as the parser has
  // checked that one against its range.
  const std::int32_t height = options.lens.output_height;
  py::array_t<std::uint8_t> result({height, output_width_for(height), 3});
  std::uint8_t* samples = result.mutable_data();
  bool rendered = false;
  {
    // Nothing in this block may touch a Python object; the samples are reached through the plain
    // pointer taken before. The buffers are declared after the release, so they are freed before
    // the GIL is taken back.
    py::gil_scoped_release unlocked;
    FrameBuffers buffers;
    rendered =
        cli::render_still(source, options.lens, output_width_for(height), options.threads,
                          options.samples_per_side, buffers, [](std::int32_t, std::int32_t) {});
    if (rendered) copy_image_to(buffers.output(), false, samples);
  }
  if (!rendered) {
    raise_memory_error("not enough memory for a picture " + std::to_string(height) +
                       " pixels high");
  }
  return result;
}

// What every pass over an animation's frames shares.
struct FrameJob {
  RasterImage source;
  cli::RenderOptions options;
  // This is the length len() gives and the span a motion is spread over. The end of a pass does
  // not come from it but from animation_has_frame().
  std::int32_t frame_count = 0;
};

// One pass over the frames, as vastrel-render renders them into a movie:
// one renderer and one picture, which is also the accumulation, for all.
class FrameIterator {
 public:
  // The picture's memory is claimed here, so a height too large for it raises at iter() and not at
  // the first frame.
  explicit FrameIterator(std::shared_ptr<const FrameJob> job)
      : job_(std::move(job)), renderer_(job_->options.threads) {
    const std::int32_t height = job_->options.lens.output_height;
    if (!buffers_.allocate(output_width_for(height), height)) {
      // The size is worked out in double, so that the product cannot overflow an integer. A height
      // of 600 is 800 x 600 x 3 = 1440000 bytes, shown as 1.373291 MiB.
      raise_memory_error(
          "memory ran out: a picture " + std::to_string(height) + " pixels high asked for " +
          std::to_string(static_cast<double>(output_width_for(height)) * height * 3 / (1 << 20)) +
          " MiB");
    }
  }

  py::array_t<std::uint8_t> next() {
    // Ctrl-C between frames.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    const RasterImage& output = buffers_.output();
    // Each call makes a new array, so frames the caller has kept do not change when buffers_ is
    // used again. It has to be made before the GIL is released, even if there turns out to be no
    // frame; then it is dropped.
    py::array_t<std::uint8_t> frame({output.height(), output.width(), 3});
    std::uint8_t* samples = frame.mutable_data();
    Step step = Step::Ended;
    std::int32_t n = 0;
    {
      // The GIL is released before busy_ is waited for; otherwise a second thread calling next()
      // would hold up all of Python for a whole frame. The guard is destroyed before the GIL is
      // taken back, so no thread waits for the GIL with busy_ in hand.
      py::gil_scoped_release unlocked;
      // One thread at a time: the frames follow one another.
      const std::lock_guard<std::mutex> one_at_a_time(busy_);
      n = next_;
      step = compute_frame(n);
      // Only a frame that was made moves next_ on. After a MemoryError the next call tries the
      // same frame again, and after the end a further call ends again, as Python expects of an
      // iterator.
      if (step == Step::Made) {
        // The channels are turned back here because compute_frame() asks the renderer for reversed
        // ones. The two flags belong together: changing one alone would swap red and blue.
        copy_image_to(output, /*reversed=*/true, samples);
        ended_ = n == INT32_MAX;
        ++next_;
      }
    }
    if (step == Step::Ended) throw py::stop_iteration();
    if (step == Step::NoMemory) {
      raise_memory_error("not enough memory for frame " + std::to_string(n) + " of " +
                         std::to_string(job_->frame_count));
    }
    return frame;
  }

 private:
  // The outcome leaves the GIL-free block as a value; next() turns it into StopIteration or
  // MemoryError once it holds the GIL again.
  enum class Step { Made, Ended, NoMemory };
  // Frame n into the picture, as the movie's frame loop computes it.
  Step compute_frame(std::int32_t n) {
    // Called with busy_ held and without the GIL. Without --animate the lens grows with the frame
    // number; with it, the motion places frame n within the whole count.
    const cli::RenderOptions& options = job_->options;
    const std::int32_t fps = options.movie.frames_per_second;
    if (ended_ || !animation_has_frame(n, fps, options.lens.duration_seconds)) return Step::Ended;
    const LensMotion& motion = options.movie.motion;
    const FrameLens lens = motion.empty() ? growing_lens(n, options.lens, fps)
                                          : motion.frame_lens(n, job_->frame_count, options.lens);
    const bool made =
        renderer_.render_frame_supersampled(job_->source, /*accumulation=*/nullptr,
                                            buffers_.output(), lens, options.samples_per_side,
                                            /*reverse_channels=*/true, [](std::int32_t) {});
    return made ? Step::Made : Step::NoMemory;
  }

  // Must stay declared before renderer_: members are built in this order, and the renderer's
  // thread count is read through job_, the constructor's argument having been moved from by then.
  std::shared_ptr<const FrameJob> job_;
  FrameBuffers buffers_;
  FrameRenderer renderer_;
  std::mutex busy_;
  // Frames are numbered from 1, in the calls to the renderer as in the messages.
  std::int32_t next_ = 1;
  bool ended_ = false;
};

// Renders nothing itself. Each iterate() builds an iterator with its own buffers and position, so
// two loops do not disturb each other. As iter() of it gives another object,
// FrameFeed::passes_again() accepts it for a GIF's two passes.
class Frames {
 public:
  explicit Frames(std::shared_ptr<const FrameJob> job) : job_(std::move(job)) {}
  std::unique_ptr<FrameIterator> iterate() const { return std::make_unique<FrameIterator>(job_); }
  std::int32_t count() const { return job_->frame_count; }

 private:
  std::shared_ptr<const FrameJob> job_;
};

// Checks the keywords and reads the picture at once, so their errors come from frames() itself and
// not from the loop over it. Rendering waits for the iterator.
Frames frames(const py::object& picture, const StillKeywords& still, const KeywordValues& movie) {
  auto job = std::make_shared<FrameJob>();
  {
    ClassicNumbers numbers;
    KeywordValues values;
    still.add_to(values);
    values.insert(values.end(), movie.begin(), movie.end());
    job->options = parsed(values, true);
  }
  job->source = source_picture(picture);
  job->frame_count = animation_frame_count(job->options.movie.frames_per_second,
                                           job->options.lens.duration_seconds);
  return Frames(std::move(job));
}

// Called once, at import, for LENSES. The dict keeps the order of the model table.
py::dict lens_models() {
  py::dict models;
  for (std::int32_t m = 0; m < lens_model_count(); ++m) {
    models[lens_model_rows()[m].name] = lens_model_rows()[m].summary;
  }
  return models;
}

// Every codec is tried against every container, and the extensions that take it are listed; a
// codec that none takes would show an empty list. The lists are new at each call, so a caller may
// change them.
py::list codecs() {
  py::list list;
  for (const MovieCodec& codec : movie_codecs()) {
    py::list containers;
    for (const MovieContainerInfo& container : movie_containers()) {
      if (container_takes(container, codec.name)) containers.append(container.extension);
    }
    py::dict row;
    row["name"] = codec.name;
    row["title"] = codec.title;
    row["lossless"] = codec.lossless;
    row["containers"] = containers;
    row["quality"] = codec.has_quality;
    row["key_frame_every"] = codec.has_key_frames;
    row["data_rate"] = codec.has_data_rate;
    list.append(row);
  }
  return list;
}

// Keeps the order of a and adds the names of b it lacks: {fps, threads} and {threads, codec} give
// fps, threads, codec, so that no keyword is explained twice.
std::string joined(const std::vector<std::string>& a, const std::vector<std::string>& b = {}) {
  std::vector<std::string> all = a;
  for (const std::string& name : b) {
    if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
  }
  return keyword_help(all);
}

}  // namespace
}  // namespace vastrel::python

PYBIND11_MODULE(vastrel, module) {
  using namespace vastrel::python;
  // The raster guard's last notice goes to standard error, as in the
  // command line; no other notice is shown by what the module calls.
  vastrel::ws::headless::install();
  // Lives to the end of the import, because keyword() and joined() below read the option table's
  // defaults and turn them into values and text.
  vastrel::python::ClassicNumbers numbers;

  module.doc() = "Pictures through the gravitational lens of a black hole, with the bytes of\n"
                 "vastrel-render: render() for a still, frames() for an animation's frames,\n"
                 "read() and write() for picture files, write_movie() for movies. Arrays are\n"
                 "numpy uint8, H x W x 3 (red, green, blue; top row first); the keywords are\n"
                 "vastrel-render's options, bh_x for --bh-x, with the same defaults.";

  module.attr("LENSES") = lens_models();
  module.attr("__version__") = VASTREL_VERSION;

  // pybind11 pairs the py::arg list with the lambda's parameters by position, so both must keep
  // the same order. After kw_only() Python callers can give the rest by name alone.
  module.def(
      "render",
      [](const py::object& picture, double alpha, double magnification, double bh_x, double bh_y,
         long long height, const std::string& lens, double distance, long long supersample,
         std::optional<long long> threads) {
        return render(picture, {alpha, magnification, bh_x, bh_y, height, lens, distance,
                                supersample, threads});
      },
      py::arg("picture"), py::kw_only(), keyword("alpha"), keyword("magnification"),
      keyword("bh_x"), keyword("bh_y"), keyword("height"), keyword("lens"), keyword("distance"),
      keyword("supersample"), keyword("threads"),
      ("The still picture vastrel-render writes, as a new H x W x 3 uint8 array\n"
       "(W = 4 x H / 3), the same bytes.\n\n"
       "picture: a uint8 array, H x W (grey) or H x W x C with C 1 to 4, top row\n"
       "first; or a file name, read as vastrel-render reads its SOURCE.\n"
       "Raises ValueError for a bad value or array, OSError for a file that\n"
       "cannot be read. The render runs without the GIL.\n\nKeywords:\n" +
       joined(kStillKeywords))
          .c_str());

  // Registered before Frames, whose __iter__ returns it, so that the signature there shows the
  // Python name. It has no constructor for Python: frames() and iter() are the way to one.
  // Returning itself from __iter__ marks it as a single pass.
  py::class_<FrameIterator>(module, "FrameIterator",
                            "One pass over an animation's frames; see frames().")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &FrameIterator::next);

  // The iterator shares the job through its shared_ptr, so it goes on working after the Frames
  // object is gone, as in iter(frames(...)).
  py::class_<Frames>(module, "Frames",
                     "An animation's frames: each iteration renders them anew, one at a time.")
      .def("__iter__", &Frames::iterate)
      .def("__len__", &Frames::count);

  module.def(
      "frames",
      [](const py::object& picture, double alpha, double magnification, double bh_x, double bh_y,
         long long height, const std::string& lens, double distance, long long supersample,
         std::optional<long long> threads, long long fps, double duration,
         const std::optional<py::dict>& animate, const std::string& ease) {
        KeywordValues movie{{"fps", text_of(fps)}, {"duration", text_of(duration)}};
        {
          // Needed here as well as in frames(), since the motions become text before that function
          // is called.
          ClassicNumbers numbers;
          add_motions(animate, movie);
        }
        // The even steps need no --ease; the command line refuses one
        // without --animate.
        if (ease != option_default("ease").text || (animate && !animate->empty())) {
          // With the default ease and no motion nothing is passed. An ease that differs is passed
          // even without animate, so that the user gets the command line's refusal instead of
          // having it ignored.
          movie.push_back({"ease", ease});
        }
        return frames(picture,
                      {alpha, magnification, bh_x, bh_y, height, lens, distance, supersample,
                       threads},
                      movie);
      },
      py::arg("picture"), py::kw_only(), keyword("alpha"), keyword("magnification"),
      keyword("bh_x"), keyword("bh_y"), keyword("height"), keyword("lens"), keyword("distance"),
      keyword("supersample"), keyword("threads"), keyword("fps"), keyword("duration"),
      py::arg_v("animate", py::none(), "None"), keyword("ease"),
      ("The frames of vastrel-render --animation, the same bytes as the movie's\n"
       "frames before they are encoded: an iterable whose iterator renders one\n"
       "H x W x 3 uint8 array at a time (memory stays flat), len() of them.\n"
       "Ctrl-C stops it between frames.\n\n"
       "picture: as for render().\n"
       "animate: {\"bh_x\": (FROM, TO), ...}, vastrel-render's --animate for each.\n\n"
       "Keywords:\n" +
       joined(kStillKeywords, kFrameKeywords))
          .c_str());

  module.def(
      "read",
      [](const py::object& path) { return array_from_image(read_picture(file_name(path), 3)); },
      py::arg("path"),
      "The picture in a file, read by vastrel's own readers, as an H x W x C uint8\n"
      "array (C: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha), top row\n"
      "first. OSError when the file cannot be opened, ValueError when no reader\n"
      "takes its extension or its content is no picture.");

  module.def(
      "write",
      [](const py::object& path, const py::object& array) {
        // The array is checked and converted before write_picture() starts, so a bad one raises
        // before the file is touched.
        write_picture(file_name(path),
                      image_from_array(checked_picture_array(array, "picture", 1, 4)));
      },
      py::arg("path"), py::arg("array"),
      "Writes an H x W x C uint8 array as the picture file `path` (BMP, JPEG or PNG,\n"
      "by its extension). A file already there is replaced only by a complete new\n"
      "one. ValueError for an extension no writer takes or a bad array, OSError\n"
      "when the file cannot be written.");

  module.def(
      "write_movie",
      [](const py::object& path, const py::object& movie_frames, long long fps,
         const std::optional<std::string>& codec, std::optional<long long> quality,
         std::optional<long long> key_frame_every, std::optional<long long> data_rate,
         std::optional<long long> threads) {
        // Arguments left at None arrive as nullopt and keep the table's defaults. The values are
        // parsed in write_movie(), together with the path, as the container depends on it.
        const KeywordValues values{{"fps", text_of(fps)},
                                   {"codec", text_of(codec)},
                                   {"quality", text_of(quality)},
                                   {"key_frame_every", text_of(key_frame_every)},
                                   {"data_rate", text_of(data_rate)},
                                   {"threads", text_of(threads)}};
        // Stays alive for the whole call, since the parsing happens inside write_movie().
        ClassicNumbers numbers;
        write_movie(file_name(path), movie_frames, values);
      },
      py::arg("path"), py::arg("frames"), py::kw_only(), keyword("fps"),
      py::arg_v("codec", py::none(), "None"),
      // None: the codec's own quality (75 for those that have one).
      py::arg_v("quality", py::none(), "None"), keyword("key_frame_every"), keyword("data_rate"),
      keyword("threads"),
      ("Writes the H x W x 3 uint8 arrays of `frames` (any iterable; GIF's palette\n"
       "needs one that can be gone through twice, such as a list or frames()) as a\n"
       "movie; the container follows from the extension of `path`, as for\n"
       "vastrel-render. ValueError for a bad value or frame, OSError when the file\n"
       "cannot be written; Ctrl-C stops it between frames. A movie stopped keeps\n"
       "the frames before, and a file it would replace is left as it was. Movies\n"
       "are written one at a time.\n\n"
       "Keywords:\n" +
       joined(kMovieKeywords))
          .c_str());

  module.def("codecs", &codecs,
             "The movie codecs this machine offers, each a dict: name (what codec=\n"
             "takes), title, lossless, the containers (extensions) that take it, and\n"
             "whether it has quality, key_frame_every and data_rate settings.");
}

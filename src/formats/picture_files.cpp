#include "formats/picture_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/path_split.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/psd.h"

namespace vastrel {
namespace {

// One table knows which extensions name which reader and writer. A rule holds
// when the extension begins with one of its texts; case matters.
struct ReadRule {
  const char* texts[2];
  bool (*read)(RasterImage&, std::FILE*);
};
struct WriteRule {
  const char* texts[2];
  bool (*write)(const RasterImage&, std::FILE*);
};

constexpr ReadRule kReadRules[] = {
    {{".bmp", nullptr}, read_bmp},
    {{".psd", nullptr}, read_psd},
    {{".jpg", ".JPG"}, read_jpeg},
    {{".png", nullptr}, read_png},
};
constexpr WriteRule kWriteRules[] = {
    {{".bmp", ".BMP"}, write_bmp},
    {{".jpg", ".JPG"}, write_jpeg},
    {{".png", ".PNG"}, write_png},
};

// A text shorter than `start` does not match, and a null `start`, the unused second slot of a
// rule, matches nothing. So ".jpgx" passes for ".jpg", while ".jpeg" does not.
bool begins_with(const std::string& text, const char* start) {
  return start && text.compare(0, std::strlen(start), start) == 0;
}

template <typename Rule>
bool rule_holds(const Rule& rule, const std::string& extension) {
  return begins_with(extension, rule.texts[0]) || begins_with(extension, rule.texts[1]);
}

// A source that is no regular file (a pipe, a FIFO, a device) cannot tell how
// many bytes it holds, and the readers measure what a file holds against
// what its header claims. Such a source is read into memory first, up to
// this many bytes, and the readers measure it there.
constexpr std::size_t kMostUnmeasuredBytes = std::size_t{256} << 20;
constexpr std::size_t kFirstSpoolBytes = std::size_t{64} << 10;

// A stream without a descriptor (in memory) is measured by seeking.
bool is_measurable(std::FILE* stream) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) return true;
  struct stat info {};
  return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// The bytes of an unmeasured source, held in memory.
class SpooledSource {
 public:
  SpooledSource() = default;
  SpooledSource(const SpooledSource&) = delete;
  SpooledSource& operator=(const SpooledSource&) = delete;
  ~SpooledSource() {
    if (stream_) std::fclose(stream_);
    std::free(bytes_);
  }

  // Reads `source` to its end. False, after one line on standard output,
  // when it holds more than kMostUnmeasuredBytes, the memory is not there or
  // the source fails.
  bool read_all(std::FILE* source, const char* path) {
    std::size_t capacity = 0;
    for (;;) {
      if (size_ == capacity) {
        if (capacity > kMostUnmeasuredBytes) {
          std::printf("%s: is no regular file and holds more than %zu MiB, the most read "
                      "into memory; it is refused.\n",
                      path, kMostUnmeasuredBytes >> 20);
          return false;
        }
        // One byte past the most tells a source of just the most from a
        // longer one.
        const std::size_t grown =
            std::min(capacity == 0 ? kFirstSpoolBytes : 2 * capacity, kMostUnmeasuredBytes + 1);
        void* larger = std::realloc(bytes_, grown);
        if (!larger) {
          std::printf("%s: not enough memory to read it (%zu bytes).\n", path, grown);
          return false;
        }
        bytes_ = static_cast<std::uint8_t*>(larger);
        capacity = grown;
      }
      const std::size_t got = std::fread(bytes_ + size_, 1, capacity - size_, source);
      size_ += got;
      if (got == 0) break;
    }
    if (std::ferror(source)) {
      std::printf("%s: could not be read: %s.\n", path, std::strerror(errno));
      return false;
    }
    // Read-only: the readers only read. Zero bytes make an empty stream.
    stream_ = fmemopen(bytes_, size_, "rb");
    if (!stream_) {
      std::printf("%s: could not be read: %s.\n", path, std::strerror(errno));
      return false;
    }
    return true;
  }

  std::FILE* stream() const { return stream_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
};

}  // namespace

std::FILE* open_picture_file(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) return nullptr;
  struct stat info {};
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    // Set after fclose, which may change errno itself.
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}

LoadOutcome read_picture_stream(RasterImage& image, const char* path, std::FILE* stream,
                                int wanted_channels) {
  const std::string extension = extension_of(path);
  LoadOutcome outcome = LoadOutcome::NoReader;
  SpooledSource spooled;
  for (const ReadRule& rule : kReadRules) {
    if (!rule_holds(rule, extension)) continue;
    if (!spooled.stream() && !is_measurable(stream)) {
      if (!spooled.read_all(stream, path)) return LoadOutcome::ReaderFailed;
    }
    if (spooled.stream()) stream = spooled.stream();
    RasterImage decoded;
    decoded.clear(wanted_channels);
    if (rule.read(decoded, stream)) {
      image = std::move(decoded);
      outcome = LoadOutcome::Loaded;
    } else {
      outcome = LoadOutcome::ReaderFailed;
    }
  }
  return outcome;
}

std::vector<ExtensionRow> reader_extensions() {
  std::vector<ExtensionRow> rows;
  for (const ReadRule& rule : kReadRules) rows.push_back({rule.texts[0], rule.texts[1]});
  return rows;
}

std::vector<ExtensionRow> writer_extensions() {
  std::vector<ExtensionRow> rows;
  for (const WriteRule& rule : kWriteRules) rows.push_back({rule.texts[0], rule.texts[1]});
  return rows;
}

LoadOutcome read_picture_file(RasterImage& image, const char* path, int wanted_channels) {
  std::FILE* stream = *path ? open_picture_file(path) : nullptr;
  if (!stream) return LoadOutcome::NotOpened;
  const LoadOutcome outcome = read_picture_stream(image, path, stream, wanted_channels);
  std::fclose(stream);
  return outcome;
}

bool has_picture_reader(const char* path) {
  const std::string extension = extension_of(path);
  for (const ReadRule& rule : kReadRules) {
    if (rule_holds(rule, extension)) return true;
  }
  return false;
}

bool has_picture_writer(const char* path) {
  const std::string extension = extension_of(path);
  for (const WriteRule& rule : kWriteRules) {
    if (rule_holds(rule, extension)) return true;
  }
  return false;
}

SaveOutcome write_picture_file(const RasterImage& image, const char* path) {
  const std::string extension = extension_of(path);
  const WriteRule* chosen = nullptr;
  for (const WriteRule& rule : kWriteRules) {
    if (rule_holds(rule, extension)) {
      chosen = &rule;
      break;
    }
  }
  // Decided before the file is opened, so an unknown extension touches nothing on disk.
  if (!chosen) return SaveOutcome::NoWriter;
  AtomicFile file;
  if (!*path || !file.open(path)) return SaveOutcome::NotOpened;
  // Cleared so that an errno left from earlier is not taken for the writer's reason.
  errno = 0;
  const bool written = chosen->write(image, file.stream());
  if (!written) {
    // Kept so that nothing discard() does can change the reason reported.
    const int reason = errno;
    file.discard();
    errno = reason;
    return SaveOutcome::WriterFailed;
  }
  return file.commit() ? SaveOutcome::Written : SaveOutcome::NotCommitted;
}

}  // namespace vastrel

/*
 * Loads and saves pictures by matching a path's extension against two constant tables of function
 * pointers and handing an open stream to the function found. A load decodes into a temporary
 * picture, which is moved into the caller's once the reader succeeds. A save goes through an
 * AtomicFile, committed after the writer succeeds and discarded when it fails. Nothing is kept
 * between calls.
 */
#include "formats/picture_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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
  // The loop neither stops at a match nor rewinds, so a second matching rule would read on from
  // where the first left the stream and decide the outcome. No two rows can match the same
  // extension, so at most one reader runs.
  for (const ReadRule& rule : kReadRules) {
    if (!rule_holds(rule, extension)) continue;
    RasterImage decoded;
    // The empty picture carries the channel count: read_bmp takes it from here before it reads the
    // header.
    decoded.create(0, 0, wanted_channels);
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

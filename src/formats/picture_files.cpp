#include "formats/picture_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formats/atomic_file.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/path_split.h"
#include "formats/png.h"
#include "formats/psd.h"

namespace vastrel {

PathBuffer source_path;
PathBuffer still_output_path;
PathBuffer default_open_folder;
PathBuffer default_save_path;

const std::vector<ws::FileFilter> kLoadFilter = {
    {"imagefile(*.bmp,psd,jpg,png)", "*.bmp;*.psd;*.jpg;*.png"}};
const std::vector<ws::FileFilter> kStillFilter = {
    {"JPEG(*.jpg)", "*.jpg"}, {"BMP(*.bmp)", "*.bmp"}, {"PNG(*.png)", "*.png"}};
const std::vector<ws::FileFilter> kSaveRetryFilter = {{"BMP(*.bmp)", "*.bmp"},
                                                      {"JPEG(*.jpg)", "*.jpg"}};
const std::vector<ws::FileFilter> kMovieFilter = {{"*.avi", "*.avi"}};

namespace {

constexpr const char kWarning[] = "warning";
constexpr const char kImageFileTitle[] = "イメージファイルを指定";
constexpr const char kSaveRetryTitle[] = "イメージを書き出すファイルを指定";
constexpr const char kStillSaveTitle[] = "イメージを保存するファイルを指定";
constexpr const char kNotFoundText[] =
    "%s ファイルが見つかりません、代わりのファイルを手動で選択しますか？";
constexpr const char kCannotWriteText[] =
    "%s ファイルに書き込みができません、代わりのファイルを選択してください";
constexpr const char kUnidentifiedText[] =
    "書き込み画像が識別できません。拡張子は入力されていますか？\n拡張子の入力も必要です。";
constexpr const char kPathTooLongText[] =
    "%s\nこのパスは長すぎて扱えません。%zu バイト未満のパスを選んでください。";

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

bool begins_with(const std::string& text, const char* start) {
  return start && text.compare(0, std::strlen(start), start) == 0;
}

template <typename Rule>
bool rule_holds(const Rule& rule, const std::string& extension) {
  return begins_with(extension, rule.texts[0]) || begins_with(extension, rule.texts[1]);
}

// The message texts with %s: the path goes in as an argument, whatever
// characters it holds.
std::string format_with_path(const char* format, const char* path) {
  const int size = std::snprintf(nullptr, 0, format, path);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path);
  return text;
}

// A path that does not fit a path buffer is refused, never cut.
bool take_path(PathBuffer& buffer, const std::string& path) {
  if (buffer.assign(path.c_str())) return true;
  const int size = std::snprintf(nullptr, 0, kPathTooLongText, path.c_str(), PathBuffer::kCapacity);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, kPathTooLongText, path.c_str(),
                PathBuffer::kCapacity);
  ws::message_box(ws::kNoWindow, text, kWarning, ws::MB_OK);
  return false;
}

// Rewrites `path` from its pieces; a result that does not fit leaves it as it
// was, with a line on standard output.
PathBuffer& rebuild_path(PathBuffer& path, const std::string& rebuilt) {
  if (!path.assign(rebuilt.c_str())) {
    std::printf("Path too long (%zu bytes, at most %zu), left as it was: %s\n", rebuilt.size(),
                PathBuffer::kCapacity - 1, path.c_str());
  }
  return path;
}

// A folder opens too, but reads nothing: it counts as a file that cannot be
// opened.
std::FILE* open_for_reading(const char* path) {
  std::FILE* stream = std::fopen(path, "rb");
  if (!stream) return nullptr;
  struct stat info {};
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}

// Every reader whose rule holds runs into a fresh picture that takes the
// place of `image` only on success.
LoadOutcome read_by_extension(RasterImage& image, const char* path, std::FILE* stream,
                              int wanted_channels) {
  const std::string extension = extension_of(path);
  LoadOutcome outcome = LoadOutcome::NoReader;
  for (const ReadRule& rule : kReadRules) {
    if (!rule_holds(rule, extension)) continue;
    RasterImage decoded;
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

}  // namespace

// ---- Path operations -------------------------------------------------------

PathBuffer& replace_extension(PathBuffer& path, const char* extension) {
  const PathSplit split = split_path(path.c_str());
  return rebuild_path(path, std::string(path.c_str(), split.extension) + "." + extension);
}

PathBuffer& insert_name_suffix(PathBuffer& path, const char* suffix) {
  const PathSplit split = split_path(path.c_str());
  return rebuild_path(path, std::string(path.c_str(), split.extension) + suffix +
                                std::string(path.c_str() + split.extension));
}

void folder_of(const char* path, PathBuffer& out) {
  // The folder of a path is never longer than the path.
  out.assign(drive_and_folder_of(path).c_str());
}

void program_folder(PathBuffer& out) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    out.clear();
    return;
  }
  path[length] = '\0';
  folder_of(path, out);
}

std::string default_extension_of(const std::vector<ws::FileFilter>& filter) {
  if (filter.empty()) return {};
  const std::string& description = filter.front().description;
  const std::size_t dot = description.find('.');
  if (dot == std::string::npos) return {};
  const std::size_t close = description.find(')', dot);
  if (close == std::string::npos) return {};
  return description.substr(dot + 1, close - dot - 1);
}

// ---- File dialogs ------------------------------------------------------------

bool choose_open_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_folder) {
  // Built for this call alone: a nested dialog gets its own.
  ws::FileDialogRequest request;
  request.kind = ws::FileDialogKind::Open;
  request.owner = owner;
  request.title = title;
  request.filters = filter;
  request.initial_folder = start_folder.c_str();
  std::string chosen;
  if (!ws::run_file_dialog(request, &chosen) || !take_path(out_path, chosen)) {
    out_path.clear();
    return false;
  }
  start_folder.assign(out_path.c_str());
  return true;
}

bool choose_save_file(ws::Window owner, const std::vector<ws::FileFilter>& filter,
                      PathBuffer& out_path, const char* title, PathBuffer& start_path) {
  ws::FileDialogRequest request;
  request.kind = ws::FileDialogKind::Save;
  request.owner = owner;
  request.title = title;
  request.filters = filter;
  request.default_extension = default_extension_of(filter);
  request.initial_folder = drive_and_folder_of(start_path.c_str());
  request.proposed_name = name_and_extension_of(start_path.c_str());
  std::string chosen;
  if (!ws::run_file_dialog(request, &chosen)) return false;
  PathBuffer taken;
  if (!take_path(taken, chosen)) return false;
  out_path.assign(taken.c_str());
  start_path.assign(taken.c_str());
  return true;
}

// ---- Pictures ------------------------------------------------------------------

LoadOutcome read_picture_file(RasterImage& image, const char* path, int wanted_channels) {
  std::FILE* stream = *path ? open_for_reading(path) : nullptr;
  if (!stream) return LoadOutcome::NotOpened;
  const LoadOutcome outcome = read_by_extension(image, path, stream, wanted_channels);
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
  if (!chosen) return SaveOutcome::NoWriter;
  AtomicFile file;
  if (!*path || !file.open(path)) return SaveOutcome::NotOpened;
  const bool written = chosen->write(image, file.stream());
  if (!written) {
    file.discard();
    return SaveOutcome::WriterFailed;
  }
  return file.commit() ? SaveOutcome::Written : SaveOutcome::WriterFailed;
}

bool load_picture(RasterImage& image, ws::Window owner, const PathBuffer& path,
                  int wanted_channels) {
  // The retry works on its own copy; `path` is never changed.
  PathBuffer working;
  working.assign(path.c_str());
  std::FILE* stream = working.empty() ? nullptr : open_for_reading(working.c_str());
  while (!stream) {
    const int answer = ws::message_box(owner, format_with_path(kNotFoundText, working.c_str()),
                                       kWarning, ws::MB_YESNO);
    if (answer != ws::IDYES) return false;
    // A cancelled dialog empties the working path; the question comes again.
    if (!choose_open_file(owner, kLoadFilter, working, kImageFileTitle, default_open_folder)) {
      continue;
    }
    stream = open_for_reading(working.c_str());
  }
  const LoadOutcome outcome = read_by_extension(image, working.c_str(), stream, wanted_channels);
  std::fclose(stream);
  return outcome == LoadOutcome::Loaded;
}

bool load_picture_with_dialog(RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_folder, int wanted_channels) {
  PathBuffer& start = start_folder ? *start_folder : default_open_folder;
  if (!choose_open_file(owner, kLoadFilter, out_path, kImageFileTitle, start)) return false;
  return load_picture(image, owner, out_path, wanted_channels);
}

bool save_picture(const RasterImage& image, ws::Window owner, PathBuffer& path) {
  for (;;) {
    if (!path.empty()) {
      if (!has_picture_writer(path.c_str())) {
        ws::message_box(ws::kNoWindow, kUnidentifiedText, kWarning, ws::MB_OK);
        return false;
      }
      const SaveOutcome outcome = write_picture_file(image, path.c_str());
      if (outcome == SaveOutcome::Written) return true;
      if (outcome == SaveOutcome::WriterFailed) {
        // After the writer's own reports; the old file, if any, is intact.
        ws::message_box(ws::kNoWindow, kUnidentifiedText, kWarning, ws::MB_OK);
        return false;
      }
    }
    ws::message_box(owner, format_with_path(kCannotWriteText, path.c_str()), kWarning, ws::MB_OK);
    if (!choose_save_file(owner, kSaveRetryFilter, path, kSaveRetryTitle, default_save_path)) {
      return false;
    }
  }
}

bool save_picture_with_dialog(const RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_path) {
  PathBuffer& start = start_path ? *start_path : default_save_path;
  if (!choose_save_file(owner, kStillFilter, out_path, kStillSaveTitle, start)) return false;
  return save_picture(image, owner, out_path);
}

}  // namespace vastrel

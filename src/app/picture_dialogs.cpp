#include "app/picture_dialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/program_state.h"
#include "base/path_split.h"
#include "base/paths.h"
#include "formats/picture_files.h"
#include "movie/clip_reader.h"

namespace vastrel {

const std::vector<ws::FileFilter> kLoadFilter = {{"imagefile(*.bmp,psd,jpg,png)",
                                                  "*.bmp;*.psd;*.jpg;*.png"},
                                                 {"movie(*.mp4,mov,mkv,webm,avi,gif)",
                                                  "*.mp4;*.mov;*.mkv;*.webm;*.avi;*.gif"}};
const std::vector<ws::FileFilter> kStillFilter = {{"JPEG(*.jpg)", "*.jpg"},
                                                  {"BMP(*.bmp)", "*.bmp"},
                                                  {"PNG(*.png)", "*.png"}};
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

// The message texts with %s: the path goes in as an argument, whatever
// characters it holds.
std::string format_with_path(const char* format, const char* path) {
  // The first pass only measures, without the terminator; the second may write size + 1 bytes
  // because the string keeps room for its own final null. A failed measurement gives an empty
  // text.
  const int size = std::snprintf(nullptr, 0, format, path);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path);
  return text;
}

// A path that does not fit a path buffer is refused, never cut.
bool take_path(PathBuffer& buffer, const std::string& path) {
  if (buffer.assign(path.c_str())) return true;
  // This text takes two arguments, the path and the capacity, so format_with_path cannot build it.
  const int size = std::snprintf(nullptr, 0, kPathTooLongText, path.c_str(), PathBuffer::kCapacity);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, kPathTooLongText, path.c_str(),
                PathBuffer::kCapacity);
  ws::message_box(ws::kNoWindow, text, kWarning, ws::MB_OK);
  return false;
}

}  // namespace

namespace {

// A movie's first frame as the picture, for a file no picture reader takes.
bool read_first_frame_of_clip(RasterImage& image, const char* path) {
  ClipReader clip;
  if (!clip.open(path)) return false;
  RasterImage frame;
  std::int64_t pts = 0;
  if (clip.next_frame(frame, &pts) != ClipReader::Next::Frame) return false;
  image = std::move(frame);
  return true;
}

}  // namespace

std::string default_extension_of(const std::vector<ws::FileFilter>& filter) {
  if (filter.empty()) return {};
  const std::string& description = filter.front().description;
  // In "BMP(*.bmp)" the dot is at 5 and the bracket at 9, so three characters from 6 give "bmp". A
  // description with no bracket after its dot, such as "*.avi", gives an empty extension.
  const std::size_t dot = description.find('.');
  if (dot == std::string::npos) return {};
  const std::size_t close = description.find(')', dot);
  if (close == std::string::npos) return {};
  return description.substr(dot + 1, close - dot - 1);
}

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
  // Cancelling and a path too long for the buffer end alike: out_path is emptied, and what it held
  // before the call is lost.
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
  // A folder where nothing can be saved (an installed program's own, where
  // its sample lies) is no place to start: the user's pictures are. One that
  // does not exist is left to the dialog, as always.
  if (folder_exists(request.initial_folder) && !folder_is_writable(request.initial_folder)) {
    request.initial_folder = user_pictures_folder();
  }
  request.proposed_name = name_and_extension_of(start_path.c_str());
  std::string chosen;
  if (!ws::run_file_dialog(request, &chosen)) return false;
  PathBuffer taken;
  if (!take_path(taken, chosen)) return false;
  out_path.assign(taken.c_str());
  start_path.assign(taken.c_str());
  return true;
}

bool load_picture(RasterImage& image, ws::Window owner, const PathBuffer& path, int wanted_channels,
                  PathBuffer* loaded_from) {
  // The retry works on its own copy; `path` is never changed.
  PathBuffer working;
  working.assign(path.c_str());
  std::FILE* stream = working.empty() ? nullptr : open_picture_file(working.c_str());
  while (!stream) {
    const int answer = ws::message_box(owner, format_with_path(kNotFoundText, working.c_str()),
                                       kWarning, ws::MB_YESNO);
    if (answer != ws::IDYES) return false;
    // A cancelled dialog empties the working path; the question comes again.
    if (!choose_open_file(owner, kLoadFilter, working, kImageFileTitle, default_open_folder)) {
      continue;
    }
    stream = open_picture_file(working.c_str());
  }
  const LoadOutcome outcome = read_picture_stream(image, working.c_str(), stream, wanted_channels);
  std::fclose(stream);
  // A name no picture reader takes may be a movie: its first frame is the
  // picture, and the program's source remembers the clip for its movies.
  const bool clip =
      outcome == LoadOutcome::NoReader && read_first_frame_of_clip(image, working.c_str());
  const bool loaded = outcome == LoadOutcome::Loaded || clip;
  if (loaded && &image == &source_image) {
    if (clip) {
      source_clip_path.assign(working.c_str());
    } else {
      source_clip_path.clear();
    }
  }
  if (loaded && loaded_from) loaded_from->assign(working.c_str());
  return loaded;
}

bool load_picture_with_dialog(RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_folder, int wanted_channels,
                              PathBuffer* loaded_from) {
  PathBuffer& start = start_folder ? *start_folder : default_open_folder;
  if (!choose_open_file(owner, kLoadFilter, out_path, kImageFileTitle, start)) return false;
  return load_picture(image, owner, out_path, wanted_channels, loaded_from);
}

// Returns after a written file, a path without a writer, a failed writer or a dialog that yields
// no path. Otherwise it goes round again with the new path, which replaces the caller's and has
// its extension checked afresh.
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
      if (outcome == SaveOutcome::NotCommitted) {
        // Written completely but not put in place (a full disk at the end,
        // a rename refused): a file the user can place elsewhere, with the
        // reason after the usual question.
        const std::string reason = std::strerror(errno);
        // The reason is already a string of its own here, so nothing the dialog does to errno or
        // to strerror's buffer can change it.
        ws::message_box(owner,
                        format_with_path(kCannotWriteText, path.c_str()) + "\n(" + reason + ")",
                        kWarning, ws::MB_OK);
        if (!choose_save_file(owner, kSaveRetryFilter, path, kSaveRetryTitle, default_save_path)) {
          return false;
        }
        // Skips the plain message below, which would report the same failure twice.
        continue;
      }
    }
    // Reached with an empty path, for which no write was tried, and after the outcomes not handled
    // above.
    ws::message_box(owner, format_with_path(kCannotWriteText, path.c_str()), kWarning, ws::MB_OK);
    if (!choose_save_file(owner, kSaveRetryFilter, path, kSaveRetryTitle, default_save_path)) {
      return false;
    }
  }
}

bool save_picture_with_dialog(const RasterImage& image, ws::Window owner, PathBuffer& out_path,
                              PathBuffer* start_path) {
  // A null start_path means default_save_path, which the retries inside save_picture use in any
  // case.
  PathBuffer& start = start_path ? *start_path : default_save_path;
  if (!choose_save_file(owner, kStillFilter, out_path, kStillSaveTitle, start)) return false;
  return save_picture(image, owner, out_path);
}

}  // namespace vastrel

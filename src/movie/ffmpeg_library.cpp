/*
 * Loads FFmpeg's libraries at run time and fills one shared table of function pointers through
 * which they are called. load_ffmpeg() must have returned true before a call goes through
 * ffmpeg(), which hands out the table without loading or checking it. After a failed load,
 * ffmpeg_load_failure() gives the reason.
 */
#include "movie/ffmpeg_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <mutex>
#include <type_traits>

extern "C" {
#include <libavcodec/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace vastrel {
namespace {

// The values index both kSonames and the handles, so their order must match the names below.
enum Library { avutil, swscale, avcodec, avformat, avfilter, kLibraryCount };

// In the order of their own dependencies.
const std::string kSonames[kLibraryCount] = {
    "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
    "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR),
};

FfmpegFunctions functions;
std::string failure;
bool loaded = false;

bool load_all() {
  void* handles[kLibraryCount] = {};
  for (int i = 0; i < kLibraryCount; ++i) {
    // Never closed: the encoders' threads and static objects live in them.
    handles[i] = dlopen(kSonames[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      // dlerror() clears its message once read, so it is called a single time and its text copied.
      const char* why = dlerror();
      failure = why ? why : kSonames[i] + ": cannot be loaded";
      return false;
    }
  }
  bool all = true;
  const auto look_up = [&](Library library, const char* name, auto& pointer) {
    void* found = dlsym(handles[library], name);
    if (!found) {
      // The first missing name is the one reported; later look-ups still run and fill their
      // pointers.
      if (all) failure = kSonames[library] + " has no " + name;
      all = false;
      return;
    }
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(found);
  };
#define VASTREL_FFMPEG_LOOK_UP(library, name) look_up(library, #name, functions.name);
  VASTREL_FFMPEG_FUNCTIONS(VASTREL_FFMPEG_LOOK_UP)
#undef VASTREL_FFMPEG_LOOK_UP
  return all;
}

}  // namespace

bool load_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { loaded = load_all(); });
  // Set on each failed call, not just the first, as errno may have changed since.
  if (!loaded) errno = ELIBACC;
  return loaded;
}

const std::string& ffmpeg_load_failure() { return failure; }

const FfmpegFunctions& ffmpeg() { return functions; }

std::string av_message(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  ffmpeg().av_strerror(status, text, sizeof text);
  return text;
}

}  // namespace vastrel

#include "movie/movie_formats.h"

#include <strings.h>

#include <cstring>

#include "movie/avifile.h"
#include "movie/ffmpeg_library.h"

namespace vastrel {
namespace {

// Codecs beyond AVI's. GIF and WebP are the codecs of their own files.
const MovieCodec kOtherCodecs[] = {
    {"vp9", "libvpx-vp9", "VP9 (libvpx)", false, true, true, true},
    {"av1", "libsvtav1", "AV1 (SVT-AV1)", false, true, true, true},
    {"gif", "gif", "GIF, one palette made for the movie", false, false, false, false},
    {"webp", "libwebp_anim", "WebP (libwebp), lossless unless --quality", true, true, false, false},
};

const char* const kNoOtherCodecs[] = {nullptr};
const char* const kMp4Codecs[] = {"h264", "av1", nullptr};
const char* const kWebMCodecs[] = {"vp9", "av1", nullptr};
const char* const kMatroskaCodecs[] = {"vp9", "av1", nullptr};
const char* const kGifCodecs[] = {"gif", nullptr};
const char* const kWebPCodecs[] = {"webp", nullptr};

// Every codec name a container takes, in the order --codec list shows them.
std::vector<const char*> codec_names_of(const MovieContainerInfo& container) {
  std::vector<const char*> names;
  if (container.takes_avi_codecs) {
    for (const avifile::Compressor& c : avifile::known_compressors()) names.push_back(c.short_name);
  }
  for (const char* const* name = container.own_codecs; *name; ++name) names.push_back(*name);
  return names;
}

}  // namespace

const std::vector<MovieContainerInfo>& movie_containers() {
  // BI_RGB frames go into AVI bottom row first, as Windows stores them, and
  // its header says so with a positive biHeight; full frames travel as a
  // Windows bitmap in Matroska too. MP4 has its index before the media
  // (faststart), so that browsers start playing at once; GIF and WebP loop
  // for ever; the players' containers get 4:2:0.
  static const std::vector<MovieContainerInfo> containers = {
      {MovieContainer::Avi, ".avi", "avi", "flipped_raw_rgb=1", AV_PIX_FMT_NONE, "raw", true, true,
       kNoOtherCodecs},
      {MovieContainer::Mp4, ".mp4", "mp4", "movflags=+faststart", AV_PIX_FMT_YUV420P, "h264", false,
       false, kMp4Codecs},
      {MovieContainer::WebM, ".webm", "webm", "", AV_PIX_FMT_YUV420P, "vp9", true, false,
       kWebMCodecs},
      {MovieContainer::Matroska, ".mkv", "matroska", "allow_raw_vfw=1", AV_PIX_FMT_NONE, "ffv1",
       true, true, kMatroskaCodecs},
      {MovieContainer::Gif, ".gif", "gif", "loop=0", AV_PIX_FMT_PAL8, "gif", true, false,
       kGifCodecs},
      {MovieContainer::WebP, ".webp", "webp", "loop=0", AV_PIX_FMT_BGRA, "webp", false, false,
       kWebPCodecs},
  };
  return containers;
}

const MovieContainerInfo& movie_container_for(const std::string& path) {
  const std::vector<MovieContainerInfo>& containers = movie_containers();
  for (const MovieContainerInfo& container : containers) {
    const std::size_t length = std::strlen(container.extension);
    // The name must be longer than the extension, which also keeps the tail pointer inside the
    // string: "a.MP4" matches .mp4, while a file named just ".mp4" falls through to AVI.
    if (path.size() > length &&
        strcasecmp(path.c_str() + path.size() - length, container.extension) == 0) {
      return container;
    }
  }
  // Relies on AVI being the first row of the table.
  return containers.front();
}

const std::vector<MovieCodec>& movie_codecs() {
  static const std::vector<MovieCodec> codecs = [] {
    std::vector<MovieCodec> list;
    for (const avifile::Compressor& c : avifile::available_compressors()) {
      list.push_back({c.short_name, c.encoder_name, c.title, c.lossless, c.has_quality,
                      c.has_key_frames, c.has_data_rate});
    }
    const bool encoders = load_ffmpeg();
    for (const MovieCodec& c : kOtherCodecs) {
      // `encoders` is tested first because the lookup is itself a function of the loaded library.
      // The list is static, so a codec left out here stays out until the program ends.
      if (encoders && ffmpeg().avcodec_find_encoder_by_name(c.encoder_name)) list.push_back(c);
    }
    return list;
  }();
  return codecs;
}

// The comparison is case-sensitive. The pointer stays valid, since the list never changes once
// built.
const MovieCodec* find_movie_codec(const std::string& name) {
  for (const MovieCodec& codec : movie_codecs()) {
    if (name == codec.name) return &codec;
  }
  return nullptr;
}

std::string why_no_codec() {
  if (!load_ffmpeg()) return "FFmpeg's libraries cannot be loaded: " + ffmpeg_load_failure();
  return "--codec list shows those offered";
}

bool container_takes(const MovieContainerInfo& container, const std::string& codec_name) {
  for (const char* name : codec_names_of(container)) {
    if (codec_name == name) return true;
  }
  return false;
}

std::string offered_codecs_of(const MovieContainerInfo& container) {
  std::string names;
  for (const char* name : codec_names_of(container)) {
    if (!find_movie_codec(name)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

}  // namespace vastrel

/*
 * Matches a movie's file name to a container, and a container to the codecs it may hold, from
 * fixed tables narrowed by what this machine can encode. The codec list is built on first use,
 * from avifile's compressors and then the entries of kOtherCodecs whose encoder is found. A codec
 * is usable in a container when it passes both container_takes, which reads the tables alone, and
 * find_movie_codec, which searches the built list.
 */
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
    {"webp", "libwebp_anim", "WebP (libwebp), lossless unless --quality", true, true, false,
     false},
};

// These lists carry no length: container_takes and offered_codecs_of walk them up to the null, so
// it must stay last.
const char* const kAviCodecs[] = {"raw", "mjpeg", "huffyuv", "ffv1", "utvideo", "cinepak",
                                  "mpeg4", "h264", nullptr};
const char* const kMp4Codecs[] = {"h264", "av1", nullptr};
const char* const kWebMCodecs[] = {"vp9", "av1", nullptr};
const char* const kMatroskaCodecs[] = {"raw",   "mjpeg", "huffyuv", "ffv1", "utvideo", "cinepak",
                                       "mpeg4", "h264",  "vp9",     "av1",  nullptr};
const char* const kGifCodecs[] = {"gif", nullptr};
const char* const kWebPCodecs[] = {"webp", nullptr};

}  // namespace

const std::vector<MovieContainerInfo>& movie_containers() {
  static const std::vector<MovieContainerInfo> containers = {
      {MovieContainer::Avi, ".avi", "avi", "raw", kAviCodecs},
      {MovieContainer::Mp4, ".mp4", "mp4", "h264", kMp4Codecs},
      {MovieContainer::WebM, ".webm", "webm", "vp9", kWebMCodecs},
      {MovieContainer::Matroska, ".mkv", "matroska", "ffv1", kMatroskaCodecs},
      {MovieContainer::Gif, ".gif", "gif", "gif", kGifCodecs},
      {MovieContainer::WebP, ".webp", "webp", "webp", kWebPCodecs},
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

// Says nothing about the encoder being present: "av1" is true for MP4 even where SVT-AV1 is
// missing.
bool container_takes(const MovieContainerInfo& container, const std::string& codec_name) {
  for (const char* const* name = container.codecs; *name; ++name) {
    if (codec_name == *name) return true;
  }
  return false;
}

std::string offered_codecs_of(const MovieContainerInfo& container) {
  std::string names;
  for (const char* const* name = container.codecs; *name; ++name) {
    // Keeps the container's own order: WebM gives "vp9, av1", just "vp9" without SVT-AV1, and an
    // empty string when neither encoder is there.
    if (!find_movie_codec(*name)) continue;
    if (!names.empty()) names += ", ";
    names += *name;
  }
  return names;
}

}  // namespace vastrel

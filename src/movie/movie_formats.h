#pragma once

// The one table of the command line's movie files: which container a file
// name gets, which codecs each container takes, and the codecs this
// machine's libavcodec offers. AVI's codecs are avifile's compressors (the
// desktop program's list); the other containers add codecs of their own.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vastrel {

enum class MovieContainer { Avi, Mp4, WebM, Matroska, Gif, WebP };

struct MovieCodec {
  const char* name;          // what --codec takes
  const char* encoder_name;  // libavcodec's encoder; null for full frames
  const char* title;
  bool lossless;  // with its default settings
  bool has_quality;
  bool has_key_frames;
  bool has_data_rate;
};

struct MovieContainerInfo {
  MovieContainer container;
  const char* extension;  // ".mp4"; ".avi" stands for every other name too
  const char* muxer;      // libavformat's
  // The muxer's options, "key=value:key=value".
  const char* muxer_options;
  // What every encoder gets in this container, or AV_PIX_FMT_NONE for each
  // codec's own: its AVI format, and 4:2:0 for H.264, VP9 and AV1.
  AVPixelFormat pixel_format;
  const char* default_codec;
  // Whether the frames of a movie cut short (a full disk) play: an MP4's
  // index, and a WebP's every frame, come only at its end.
  bool plays_cut_short;
  bool takes_avi_codecs;          // every compressor of the AVI service
  const char* const* own_codecs;  // the codec names it takes beside those, ending in null
};

// Every container, AVI first.
const std::vector<MovieContainerInfo>& movie_containers();
// The container of a movie file: its extension in any case (".mp4",
// ".MP4"), and AVI for .avi and every name the table does not know, as all
// movies were before the other containers.
const MovieContainerInfo& movie_container_for(const std::string& path);

// The codecs known here whose encoder this libavcodec has, AVI's first.
const std::vector<MovieCodec>& movie_codecs();
// The offered codec of that name, or null.
const MovieCodec* find_movie_codec(const std::string& name);
// Why the codec of that name is not offered, for a message after "no codec
// 'NAME' here": FFmpeg's libraries could not be loaded (and what failed), or
// the list says what there is.
std::string why_no_codec();
// Whether the container takes the codec of that name.
bool container_takes(const MovieContainerInfo& container, const std::string& codec_name);
// The names of the offered codecs a container takes, joined by ", ".
std::string offered_codecs_of(const MovieContainerInfo& container);

}  // namespace vastrel

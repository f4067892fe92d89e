#include <iterator>
#include <string>
#include <vector>

#include "movie/avifile_objects.h"
#include "movie/ffmpeg_library.h"

namespace vastrel::avifile {
namespace {

constexpr std::uint32_t kFourccMjpg = make_fourcc('M', 'J', 'P', 'G');
constexpr std::uint32_t kFourccHfyu = make_fourcc('H', 'F', 'Y', 'U');
constexpr std::uint32_t kFourccFfv1 = make_fourcc('F', 'F', 'V', '1');
constexpr std::uint32_t kFourccUlrg = make_fourcc('U', 'L', 'R', 'G');
constexpr std::uint32_t kFourccCvid = make_fourcc('c', 'v', 'i', 'd');
constexpr std::uint32_t kFourccFmp4 = make_fourcc('F', 'M', 'P', '4');
constexpr std::uint32_t kFourccH264 = make_fourcc('H', '2', '6', '4');

// Every compressor this program knows, in the order the dialog lists them.
// The quality, key-frame and data-rate columns say which settings the
// encoder honours.
const Compressor kKnownCompressors[] = {
    {0, "raw", nullptr, "Full Frames (Uncompressed)", true, false, false, false},
    {kFourccMjpg, "mjpeg", "mjpeg", "Motion JPEG (MJPG)", false, true, false, true},
    {kFourccHfyu, "huffyuv", "huffyuv", "Huffyuv lossless (HFYU)", true, false, false, false},
    {kFourccFfv1, "ffv1", "ffv1", "FFV1 lossless (FFV1)", true, false, true, false},
    {kFourccUlrg, "utvideo", "utvideo", "Ut Video RGB lossless (ULRG)", true, false, false, false},
    {kFourccCvid, "cinepak", "cinepak", "Cinepak (cvid)", false, false, true, false},
    {kFourccFmp4, "mpeg4", "mpeg4", "MPEG-4 Part 2 (FMP4)", false, true, true, true},
    {kFourccH264, "h264", "libx264", "H.264 (H264)", false, true, true, true},
};

}  // namespace

// What save_options attaches for each encoder: settings that make its
// movies play widely and encode with libavcodec's threads.
const char* encoder_settings_for(const Compressor& compressor) {
  // FFV1 version 3 splits frames into slices, which is what its threads use.
  if (compressor.fourcc == kFourccFfv1) return "level=3:slicecrc=1";
  if (compressor.fourcc == kFourccH264) return "preset=medium";
  return "";
}

bool is_full_frames(std::uint32_t fourcc) { return fourcc == 0 || fourcc == kFourccDib; }

const std::vector<Compressor>& known_compressors() {
  static const std::vector<Compressor> known(std::begin(kKnownCompressors),
                                             std::end(kKnownCompressors));
  return known;
}

const std::vector<Compressor>& available_compressors() {
  static const std::vector<Compressor> available = [] {
    std::vector<Compressor> list;
    // Without FFmpeg's libraries only the full frames remain, which need
    // no encoder (and then cannot be written either: the file's muxer is
    // FFmpeg's too).
    const bool encoders = load_ffmpeg();
    for (const Compressor& c : known_compressors()) {
      if (!c.encoder_name || (encoders && ffmpeg().avcodec_find_encoder_by_name(c.encoder_name))) {
        list.push_back(c);
      }
    }
    return list;
  }();
  return available;
}

const Compressor* find_compressor(std::uint32_t fourcc) {
  if (is_full_frames(fourcc)) fourcc = 0;
  for (const Compressor& c : available_compressors()) {
    if (c.fourcc == fourcc) return &c;
  }
  return nullptr;
}

const Compressor* find_compressor_by_name(const std::string& short_name) {
  for (const Compressor& c : available_compressors()) {
    if (short_name == c.short_name) return &c;
  }
  return nullptr;
}

}  // namespace vastrel::avifile

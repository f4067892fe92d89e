#pragma once

// The AVIFile service the movie writer talks to, on FFmpeg: libavformat's AVI
// muxer writes the file, libavcodec compresses, libswscale converts frames.
// The calls, their arguments and their results follow avifil32, so that the
// writer reads like a Windows AVIFile client:
//
//   file_init, file_open, file_create_stream, save_options,
//   make_compressed_stream, stream_set_format, stream_write,
//   stream_release, file_release, file_exit
//
// Handles are reference counted. A stream holds its file, and a compressed
// stream holds the stream it compresses into, so the handles may be released
// in any order: the movie is finished (encoder drained, index and trailer
// written, file closed) when the last one goes. Files over 1 GiB get the
// OpenDML extension (RIFF AVIX chunks and a super index) from the muxer.
//
// Everything runs on the calling thread; encoders may use threads of their
// own inside libavcodec.

#include <cstdint>
#include <string>
#include <vector>

#include "window/window_system.h"

namespace vastrel::avifile {

struct AviFile;    // PAVIFILE
struct AviStream;  // PAVISTREAM

// Results: 0 on success, otherwise one of the AVIERR codes below.
using Result = std::int32_t;

constexpr Result AVIERR_OK = 0;
constexpr Result avi_error(std::uint32_t code) { return static_cast<Result>(0x80044000u + code); }
constexpr Result AVIERR_UNSUPPORTED = avi_error(101);
constexpr Result AVIERR_BADFORMAT = avi_error(102);
constexpr Result AVIERR_MEMORY = avi_error(103);
constexpr Result AVIERR_INTERNAL = avi_error(104);
constexpr Result AVIERR_BADPARAM = avi_error(106);
constexpr Result AVIERR_BADSIZE = avi_error(107);
constexpr Result AVIERR_BADHANDLE = avi_error(108);
constexpr Result AVIERR_FILEWRITE = avi_error(110);
constexpr Result AVIERR_FILEOPEN = avi_error(111);
constexpr Result AVIERR_COMPRESSOR = avi_error(112);
constexpr Result AVIERR_NOCOMPRESSOR = avi_error(113);

constexpr std::uint32_t make_fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
constexpr std::uint32_t streamtypeVIDEO = make_fourcc('v', 'i', 'd', 's');
constexpr std::uint32_t streamtypeAUDIO = make_fourcc('a', 'u', 'd', 's');
constexpr std::uint32_t kFourccDib = make_fourcc('D', 'I', 'B', ' ');

// Open modes (OF_ flags of OpenFile).
constexpr std::uint32_t OF_WRITE = 0x0001;
constexpr std::uint32_t OF_READWRITE = 0x0002;
constexpr std::uint32_t OF_SHARE_DENY_WRITE = 0x0020;
constexpr std::uint32_t OF_CREATE = 0x1000;

// Sample flags of stream_write.
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

// save_options flags.
constexpr std::uint32_t ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr std::uint32_t ICMF_CHOOSE_DATARATE = 0x0002;

// AviCompressOptions::dwFlags.
constexpr std::uint32_t AVICOMPRESSF_DATARATE = 0x0002;
constexpr std::uint32_t AVICOMPRESSF_KEYFRAMES = 0x0004;
constexpr std::uint32_t AVICOMPRESSF_VALID = 0x0008;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

struct Rect {
  std::int32_t left, top, right, bottom;
};

// AVISTREAMINFOA.
struct AviStreamInfo {
  std::uint32_t fccType;
  std::uint32_t fccHandler;
  std::uint32_t dwFlags;
  std::uint32_t dwCaps;
  std::uint16_t wPriority;
  std::uint16_t wLanguage;
  std::uint32_t dwScale;
  std::uint32_t dwRate;
  std::uint32_t dwStart;
  std::uint32_t dwLength;
  std::uint32_t dwInitialFrames;
  std::uint32_t dwSuggestedBufferSize;
  std::uint32_t dwQuality;
  std::uint32_t dwSampleSize;
  Rect rcFrame;
  std::uint32_t dwEditCount;
  std::uint32_t dwFormatChangeCount;
  char szName[64];
};

// Bytes of one row of a 24-bit bitmap: 3 × width rounded up to 4.
inline std::int64_t bitmap_row_bytes(std::int64_t width) { return ((width * 24 + 31) / 32) * 4; }

// BITMAPINFOHEADER, the 40 bytes of a stream's video format.
struct BitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // positive: rows stored bottom-up
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "BITMAPINFOHEADER is 40 bytes");

// WAVEFORMATEX, the 18 bytes of a sound stream's format. Only 16-bit
// WAVE_FORMAT_PCM of one or two channels is taken.
#pragma pack(push, 2)
struct WaveFormatEx {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18, "WAVEFORMATEX is 18 bytes");

// AVICOMPRESSOPTIONS. fccHandler 0 or 'DIB ' means full frames. dwQuality
// runs from 0 to 10000. lpParms carries what save_options attaches: the
// chosen encoder's settings as a zero-terminated "key=value:key=value"
// string of cbParms bytes, owned by the options until save_options_free.
struct AviCompressOptions {
  std::uint32_t fccType;
  std::uint32_t fccHandler;
  std::uint32_t dwKeyFrameEvery;
  std::uint32_t dwQuality;
  std::uint32_t dwBytesPerSecond;
  std::uint32_t dwFlags;
  void* lpFormat;
  std::uint32_t cbFormat;
  void* lpParms;
  std::uint32_t cbParms;
  std::uint32_t dwInterleaveEvery;
};

// ---- The calls -------------------------------------------------------------

// Prepares the service. Each call is matched by one file_exit.
void file_init();
// Undoes one file_init.
void file_exit();

// Creates the file at `path`, or empties it when it exists (mode OF_CREATE
// with OF_WRITE or OF_READWRITE; reading AVI files is not offered).
// `handler` must be null. The path is taken literally: no protocol prefixes.
Result file_open(AviFile** file, const char* path, std::uint32_t mode, const void* handler);

// One video stream ("vids") with the rate dwRate / dwScale frames a second,
// and at most one sound stream ("auds", dwRate / dwScale the sample rate),
// both before the video stream's format is set.
Result file_create_stream(AviFile* file, AviStream** stream, const AviStreamInfo* info);

// The compression-options dialog for `count` streams: shows the compressors
// this machine has and leaves the choice in *options[i]. Returns 1 on OK and
// 0 on Cancel; on Cancel the options hold what the dialog left in them.
std::intptr_t save_options(ws::Window owner, std::uint32_t flags, int count, AviStream** streams,
                           AviCompressOptions** options);
// Frees what save_options attached to the options and clears those members.
void save_options_free(int count, AviCompressOptions** options);

// A stream that compresses what is written to it into `source`, with the
// codec named by options->fccHandler. `handler` must be null.
Result make_compressed_stream(AviStream** compressed, AviStream* source,
                              const AviCompressOptions* options, const void* handler);

// The format of the frames written from now on. Position must be 0 and the
// format a 40-byte BITMAPINFOHEADER; a compressed stream takes 24-bit BI_RGB
// frames and opens its encoder here. A sound stream takes a WAVEFORMATEX,
// and its format is set before the video stream's, which writes the header.
Result stream_set_format(AviStream* stream, std::int32_t position, const void* format,
                         std::int32_t size);

// Writes `samples` (1) frame of `size` bytes at frame `start` (-1: next).
// A compressed stream reads exactly biSizeImage bytes of bottom-up BGR rows,
// each padded to 4 bytes. A sound stream takes `samples` sample frames of
// nBlockAlign bytes each, at sample `start`, as one chunk.
// samples_written and bytes_written may be null.
Result stream_write(AviStream* stream, std::int32_t start, std::int32_t samples, const void* data,
                    std::int32_t size, std::uint32_t flags, std::int32_t* samples_written,
                    std::int32_t* bytes_written);

// Release one reference; the result is the count left.
std::uint32_t stream_release(AviStream* stream);
std::uint32_t file_release(AviFile* file);
// The movie is given up: when its last reference goes, a file it would
// replace keeps its content, and a new file keeps the frames written.
void file_give_up(AviFile* file);
// Whether the last file whose final reference went ended complete on disk:
// index written, every byte flushed and, when it replaces an existing file,
// renamed into place. An incomplete movie never replaces an existing file.
bool last_file_complete();
// How many frames of the last file reached it: counted as the muxer took
// them, so frames an encoder still held when the file failed are not among
// them.
std::int64_t last_file_frames();
// How many frames the file at the last file's path holds now: all of them
// for a complete movie, those that reached it for a new one cut short (its
// header then counts them), 0 where no file was left or an existing one was
// kept as it was.
std::int64_t last_file_frames_left();
// The errno of the last file operation that failed (opening, writing,
// finishing, renaming into place); 0 when there is no system reason, as for
// an encoder that refused.
int last_file_error();

// Whether players can read a movie of frames this size: FFmpeg-based
// readers, and with them most players, refuse pictures whose padded area
// (width + 128) × (height + 128) reaches 2^31 / 8 samples.
bool frame_size_readable(std::int32_t width, std::int32_t height);

// ---- Compressors -----------------------------------------------------------

struct Compressor {
  std::uint32_t fourcc;      // 0 for full frames
  const char* short_name;    // the command line's name: "raw", "mjpeg", ...
  const char* encoder_name;  // libavcodec's encoder; null for full frames
  const char* title;         // as the dialog lists it
  bool lossless;
  bool has_quality;
  bool has_key_frames;
  bool has_data_rate;
};

// Every compressor this program knows, in the order the dialog lists them.
const std::vector<Compressor>& known_compressors();
// The compressors offered on this machine, full frames first: the known ones
// whose encoder this libavcodec has.
const std::vector<Compressor>& available_compressors();
// The offered compressor with this FourCC (0 and 'DIB ' are full frames), or
// null.
const Compressor* find_compressor(std::uint32_t fourcc);
const Compressor* find_compressor_by_name(const std::string& short_name);

// What the dialog starts with when no options were chosen before.
constexpr std::uint32_t kDefaultQuality = 7500;

// Turns dialog values into compression options: fccType "vids", the flags
// saying which of key frames and data rate were chosen (and VALID when the
// dialog was confirmed), and the chosen encoder's settings attached in
// lpParms. What was attached before is freed first.
void options_from_dialog_values(const ws::CompressionDialogValues& values, bool confirmed,
                                AviCompressOptions* options);

// ---- Tests ---------------------------------------------------------------

// A seam for tests: make a call fail, and watch the calls made. Not for use
// by the program.
namespace testing {

enum class Call { FileOpen, FileCreateStream, MakeCompressedStream, StreamSetFormat, StreamWrite };

// The next call of that kind after `skip` successful ones returns `error`
// instead of doing its work; once only.
void fail_call(Call call, Result error, int skip = 0);
// Forgets pending failures and stops recording.
void reset();
// Records each call as one line ("file_init", "file_open", "stream_write|3",
// "stream_release|raw", "stream_release|compressed", "file_release",
// "file_exit", ...) into *log, or stops recording with null.
void record_calls(std::vector<std::string>* log);
// file_init calls not yet matched by file_exit.
int open_inits();
// Files and streams not yet destroyed.
int live_objects();

}  // namespace testing

}  // namespace vastrel::avifile

#pragma once

// The objects behind avifile's handles and the pieces its files share: the
// calls and the muxing (avifile.cpp), the encoder (avi_encoder.cpp, on
// movie_encoder.h), the catalogue of compressors (avi_compressors.cpp) and
// the service's state: its counted objects, the last file's results, the
// injected failures and the call log (avifile_state.cpp). Nothing outside
// movie/ includes this.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movie/avifile.h"
#include "movie/movie_encoder.h"
#include "movie/movie_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace vastrel::avifile {

struct AviFile {
  int references = 1;
  AVFormatContext* format = nullptr;  // the AVI muxer with its output opened
  bool has_stream = false;            // the video stream
  bool has_sound = false;
  bool sound_format_set = false;
  bool header_written = false;
  MovieFile output;           // the muxer writes here: in place, or beside a file it replaces
  bool write_failed = false;  // a frame was lost: the movie is not the one asked for
  std::int64_t packets_written = 0;        // frames that reached the muxer's output
  std::int64_t sound_samples_written = 0;  // sample frames likewise
};

struct AviStream {
  enum class Kind { Raw, Compressed };
  Kind kind = Kind::Raw;
  int references = 1;
  std::int64_t next_position = 0;
  bool format_set = false;

  // A raw stream: a stream of the file, written as it comes.
  AviFile* file = nullptr;  // holds a reference
  AVStream* av_stream = nullptr;
  AVRational time_base{1, 30};   // dwScale / dwRate
  bool sound = false;            // an "auds" stream
  std::int32_t block_align = 0;  // a sound stream's bytes a sample frame

  // A compressed stream: encodes what it is given into `target`.
  AviStream* target = nullptr;  // holds a reference
  const Compressor* compressor = nullptr;
  AviCompressOptions options{};
  std::string settings;  // the encoder options attached by save_options
  BitmapInfoHeader input{};
  std::int32_t input_row_bytes = 0;
  movie_encoding::MovieEncoder encoder;

  AVPacket* packet = nullptr;  // reused for every frame
};

// ---- Service state and test seam (avifile_state.cpp) -----------------------

void record(const char* call);
void record(const char* call, const char* detail);
void record(const char* call, std::int64_t detail);
// The injected failure for this call, or AVIERR_OK.
Result injected_failure(testing::Call call);
// Counted, so that tests see every object destroyed.
AviFile* new_file();
void delete_file(AviFile* file);
AviStream* new_stream(AviStream::Kind kind);
void delete_stream(AviStream* stream);
// file_init calls not yet matched by file_exit.
int& open_inits_count();
// What last_file_complete, last_file_frames and last_file_error report.
void set_last_file_complete(bool complete);
void set_last_file_frames(std::int64_t frames);
void set_last_file_frames_left(std::int64_t frames);
void set_last_file_error(int error_number);

// ---- Compressors (avi_compressors.cpp) -------------------------------------

bool is_full_frames(std::uint32_t fourcc);
// The settings save_options attaches for a compressor's encoder.
const char* encoder_settings_for(const Compressor& compressor);

// ---- Muxing (avifile.cpp) --------------------------------------------------

// Writes the AVI header once every stream knows its format.
Result start_file(AviFile* file);
Result write_packet(AviStream* raw, AVPacket* packet);
// Writes bytes the caller owns as one packet; the muxer copies them out
// before this returns.
Result write_borrowed(AviStream* raw, AVPacket* packet, std::int64_t position, const void* data,
                      std::int32_t size, int packet_flags);
// Sets a raw stream's codec from a bitmap header (BI_RGB 24-bit only).
Result set_raw_format(AviStream* raw, const BitmapInfoHeader& header);

// ---- Encoding (avi_encoder.cpp) --------------------------------------------

void free_encoder(AviStream* stream);
// Sends `picture` (null: the end) to the encoder and what it has ready to
// the file.
Result encode_into_file(AviStream* stream, AVFrame* picture);
// A compressed stream's format: full frames straight to the raw stream, or
// an encoder opened for them; then the file's header.
Result compressed_set_format(AviStream* stream, const BitmapInfoHeader& header);
Result compressed_write(AviStream* stream, std::int64_t position, const void* data);

}  // namespace vastrel::avifile

#pragma once

// The movie writer: one AVI movie at a time, frames of 24-bit bottom-up BGR,
// compressed with the codec chosen in the compression-options dialog. The
// dialog is shown for the first movie of a run; later movies reuse the
// choice. Every failing step shows its own message box and releases what it
// held.
//
// States: Closed (avi_file null, is_open false), Open (every handle held,
// is_open true) and Broken (after a failed write_frame: nothing held,
// is_open still true; close leads back to Closed).

#include <cstdint>
#include <memory>

#include "image/raster_image.h"
#include "movie/avifile.h"

namespace vastrel {

class AviWriter {
 public:
  AviWriter() = default;
  // Finishes a movie still held when the program ends, without a message,
  // and frees what the options dialog attached to compress_options.
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Starts a movie at `path` with frames the size of `frame` (only its width
  // and height are read). False: nothing is held and a message was shown.
  bool open(const char* path, const RasterImage& frame);
  // Appends one frame: height rows of 3 × width bytes, bottom row first,
  // blue-green-red, with nothing between the rows (a RasterImage's layout).
  // False: the frame is lost, the movie was released and a message shown;
  // or, silently, no movie is open.
  bool write_frame(const std::uint8_t* pixels);
  // Appends `count` sample frames of 16-bit PCM (sound_channels values
  // each, interleaved) as one chunk of the sound stream, which open made
  // when sound_channels was set. False as for write_frame.
  bool write_sound(const std::int16_t* samples, std::int32_t count);
  // Ends the movie; the file is complete afterwards. Any time, any number of
  // times. False, after the write-failure message, when the end of the movie
  // could not be written (a full disk): a file that was there before keeps
  // its content.
  bool close();
  // Ends the movie given up, without a message: a file it would replace
  // keeps its content; a new file keeps the frames written.
  void abandon();
  // Frames of the last movie that reached its file (see
  // avifile::last_file_frames), and the system's reason when it failed (an
  // errno; 0 for none). Read after close or after a failed write.
  std::int64_t frames_in_file() const { return avifile::last_file_frames(); }
  int failure_reason() const { return avifile::last_file_error(); }

  // The steps of open.
  bool open_file(const char* path, std::uint32_t mode);
  bool create_stream(std::int32_t frame_width, std::int32_t frame_height, std::int32_t scale,
                     std::int32_t rate);
  void choose_compression();
  bool make_compressed_stream();
  bool create_sound_stream();
  bool set_format();

  avifile::AviFile* avi_file = nullptr;
  std::uint32_t open_mode = avifile::OF_WRITE | avifile::OF_SHARE_DENY_WRITE | avifile::OF_CREATE;
  avifile::AviStream* raw_stream = nullptr;
  avifile::AviStream* compressed_stream = nullptr;
  avifile::AviStream* sound_stream = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits_per_pixel = 0;
  std::int32_t bytes_per_pixel = 0;
  std::int32_t frame_bytes = 0;  // height × (3 × width rounded up to 4)
  avifile::AviCompressOptions compress_options{};
  std::int32_t frames_per_second = 30;  // 15 or 30, set by the panel
  // A clip's rate, frames_per_second / frame_rate_scale a second (30000 /
  // 1001); 1 for the panel's whole rates.
  std::int32_t frame_rate_scale = 1;
  std::int32_t frame_index = 0;  // position of the next frame
  // A movie with sound: 16-bit PCM of 1 or 2 channels at sound_rate
  // samples a second. 0 channels (the desktop program's movies): none.
  std::int32_t sound_channels = 0;
  std::int32_t sound_rate = 0;
  bool is_open = false;
  bool options_chosen = false;

 private:
  // True when the movie file, if one was held, ended complete.
  bool release_everything();

  // Frames whose rows are not a multiple of 4 bytes long are copied here
  // with the padding the bitmap layout needs; one buffer a movie.
  std::unique_ptr<std::uint8_t[]> padded_frame_;
};

}  // namespace vastrel

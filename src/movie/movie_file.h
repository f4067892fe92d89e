#pragma once

// Where a movie's bytes go, as the muxer's output. A movie that would
// replace an existing file is written beside it and takes its place only once
// it is complete (AtomicFile, as stills are saved): a movie that fails leaves
// the old file as it was, and through a symbolic link the link's target is
// replaced and the link kept. A new movie is written in place, so that the
// frames written before a failure stay playable.

#include <cstdint>
#include <string>

#include "base/atomic_file.h"
#include "base/interruption.h"

struct AVIOContext;

namespace vastrel {

class MovieFile {
 public:
  MovieFile() = default;
  ~MovieFile();
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;

  // False, with errno set, when the movie cannot be written at `path`.
  bool open(const char* path);
  // The muxer's output. Each write goes to the file before it returns (no
  // buffer of the C library in between), so a full disk fails the write that
  // did not fit.
  AVIOContext* io() const { return io_; }
  // True when an existing file is being replaced.
  bool replaces() const { return replacement_.stream() != nullptr; }
  // A second, reading view of the file written so far, for a muxer that
  // reads its own output back (MP4's faststart moves the index before the
  // media that way). Null, with errno set, when the file cannot be read.
  AVIOContext* open_reader() const;
  static void close_reader(AVIOContext* reader);
  // Reads or overwrites bytes the file already has, at `offset`, past the
  // muxer's buffer and its errors: a header can still be mended in place
  // on a full disk. False when not all of them were read or written.
  bool read_at(std::int64_t offset, void* data, std::size_t size) const;
  bool write_at(std::int64_t offset, const void* data, std::size_t size);
  // The file's length on disk; -1 when it cannot be told.
  std::int64_t length() const;
  // The errno of the first write or seek that failed; 0 while none has.
  int error() const { return error_; }

  // How a movie ends.
  enum class Ending {
    Keep,     // complete: a replacement takes the old file's place
    Abandon,  // incomplete: a replacement is removed, a new file keeps its frames
    Remove,   // nothing worth keeping was written: no file is left behind
  };
  // How a movie ends: with no frame in the file, no file is left (and a file
  // it would replace stays); complete, and not cut short by a signal, it is
  // kept; otherwise abandoned.
  static Ending ending_for(std::int64_t frames_in_file, bool complete);
  // Ends the file after flushing what the muxer holds. True when the movie
  // is complete at its path (for Keep, when every write succeeded); false
  // otherwise, error() then telling why where a call failed.
  bool finish(Ending ending);

 private:
  static int write_packet(void* opaque, std::uint8_t* data, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
  void release_io();

  AtomicFile replacement_;
  int fd_ = -1;  // the file written: the replacement's or the new file's
  bool owns_fd_ = false;
  std::string new_path_;  // a new file's name, so that Remove can take it away
  // Until its first bytes are written (the codec dialog may come first), a
  // signal that ends the program takes a new file away rather than leave it
  // empty.
  RemovedByInterruption new_file_guard_;
  AVIOContext* io_ = nullptr;
  int error_ = 0;
};

}  // namespace vastrel

/*
 * Puts the muxer's output on disk through an AVIOContext whose callbacks write and seek a plain
 * descriptor, and gives read-back views of the bytes written so far. open() picks the target: a
 * replacement that finish() commits or discards, or a descriptor owned here. From then on fd_
 * marks the movie as open, write_packet() and seek() keep the first failure in error_, and
 * finish() flushes, frees the context and settles what stays on disk. Readers open descriptors of
 * their own, so reading back leaves the write position alone.
 */
#include "movie/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "base/paths.h"
#include "movie/ffmpeg_library.h"

namespace vastrel {
namespace {

// The muxer's buffer; it is flushed after every packet anyway.
constexpr int kBufferBytes = 1 << 16;

// A reader's own descriptor and position.
struct Reader {
  int fd;
  std::int64_t position;
};

int read_packet(void* opaque, std::uint8_t* data, int size) {
  auto* reader = static_cast<Reader*>(opaque);
  for (;;) {
    const ssize_t got = pread(reader->fd, data, static_cast<std::size_t>(size), reader->position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    // The end of the file needs its own code: a plain 0 does not mean the end to libavformat.
    if (got == 0) return AVERROR_EOF;
    reader->position += got;
    return static_cast<int>(got);
  }
}

std::int64_t seek_reader(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<Reader*>(opaque);
  struct stat info {};
  // AVSEEK_FORCE is a hint bit that may be added to any whence. A size query answers without
  // moving the position; SEEK_END with offset -100 in a file of 1000 bytes gives 900.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return fstat(reader->fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size)
                                           : AVERROR(errno);
    case SEEK_SET: reader->position = offset; break;
    case SEEK_CUR: reader->position += offset; break;
    case SEEK_END:
      if (fstat(reader->fd, &info) != 0) return AVERROR(errno);
      reader->position = info.st_size + offset;
      break;
    default: return AVERROR(EINVAL);
  }
  return reader->position;
}

}  // namespace

MovieFile::~MovieFile() { finish(Ending::Abandon); }

bool MovieFile::open(const char* path) {
  finish(Ending::Abandon);
  // Cleared after finish(), which may itself record an error while closing the previous movie.
  error_ = 0;
  if (!load_ffmpeg()) return false;
  std::string resolved;
  if (!resolve_symbolic_links(path, &resolved)) return false;
  struct stat existing {};
  // A regular file there, or behind a link, is replaced. A new name (also
  // behind a dangling link) is created; anything else there, a device say,
  // is written as it is and never removed.
  if (stat(resolved.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (!replacement_.open(path)) return false;
    fd_ = fileno(replacement_.stream());
  } else {
    // O_EXCL proves that the file is new, so only then is its name kept for removal. It refuses a
    // symbolic link even when dangling, hence the resolved path.
    fd_ = ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      new_path_ = resolved;
      new_file_guard_.watch(resolved);
    } else if (errno == EEXIST) {
      fd_ = ::open(resolved.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd_ < 0) return false;
    owns_fd_ = true;
  }
  auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(kBufferBytes));
  io_ = buffer ? ffmpeg().avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, write_packet,
                                             seek)
               : nullptr;
  if (!io_) {
    ffmpeg().av_free(buffer);
    finish(Ending::Remove);
    // Set last, because the cleanup's own calls may change errno.
    errno = ENOMEM;
    return false;
  }
  return true;
}

int MovieFile::write_packet(void* opaque, std::uint8_t* data, int size) {
  auto* file = static_cast<MovieFile*>(opaque);
  int left = size;
  // A write may take only part: of 65536 bytes, 40000 may go first, leaving 25536 for the next
  // round.
  while (left > 0) {
    const ssize_t written = ::write(file->fd_, data, static_cast<std::size_t>(left));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so it counts as a full disk. Later failures do not
      // replace the first.
      if (file->error_ == 0) file->error_ = written < 0 ? errno : ENOSPC;
      return AVERROR(file->error_);
    }
    data += written;
    left -= static_cast<int>(written);
  }
  // A movie with content is the user's from here, even cut short by a
  // second signal that ends the program at once.
  file->new_file_guard_.release();
  return size;
}

std::int64_t MovieFile::seek(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<MovieFile*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    return fstat(file->fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t position = lseek(file->fd_, static_cast<off_t>(offset), whence);
  if (position < 0) {
    if (file->error_ == 0) file->error_ = errno;
    return AVERROR(errno);
  }
  return position;
}

namespace {

// The process's view of a descriptor open for writing only opens the same
// file for reading (a replacement's temporary file has no name of its own).
int open_for_reading(int fd) {
  const std::string view = "/proc/self/fd/" + std::to_string(fd);
  return ::open(view.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool MovieFile::read_at(std::int64_t offset, void* data, std::size_t size) const {
  if (fd_ < 0) return false;
  const int fd = open_for_reading(fd_);
  if (fd < 0) return false;
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // An error or the file's end leaves size above 0, which makes the result false.
    if (got <= 0) break;
    bytes += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  ::close(fd);
  return size == 0;
}

bool MovieFile::write_at(std::int64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // pwrite leaves the descriptor's offset alone, so the muxer's next write still lands where it
    // expects.
    const ssize_t written = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t MovieFile::length() const {
  struct stat info {};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

AVIOContext* MovieFile::open_reader() const {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  const int fd = open_for_reading(fd_);
  if (fd < 0) return nullptr;
  // On the heap because it outlives this call: close_reader() finds it again through the context's
  // opaque pointer and frees it.
  auto* reader = new (std::nothrow) Reader{fd, 0};
  auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(kBufferBytes));
  AVIOContext* io = reader && buffer
                        ? ffmpeg().avio_alloc_context(buffer, kBufferBytes, 0, reader, read_packet,
                                                      nullptr, seek_reader)
                        : nullptr;
  if (!io) {
    ffmpeg().av_free(buffer);
    delete reader;
    ::close(fd);
    errno = ENOMEM;
  }
  return io;
}

void MovieFile::close_reader(AVIOContext* reader) {
  if (!reader) return;
  auto* state = static_cast<Reader*>(reader->opaque);
  // Freed through the context, since libavformat may have swapped the buffer it was given, and
  // freeing the context does not free it.
  ffmpeg().av_freep(&reader->buffer);
  ffmpeg().avio_context_free(&reader);
  ::close(state->fd);
  delete state;
}

void MovieFile::release_io() {
  if (!io_) return;
  ffmpeg().av_freep(&io_->buffer);
  ffmpeg().avio_context_free(&io_);
}

MovieFile::Ending MovieFile::ending_for(std::int64_t frames_in_file, bool complete) {
  if (frames_in_file == 0) return Ending::Remove;
  return complete && !interruption_requested() ? Ending::Keep : Ending::Abandon;
}

bool MovieFile::finish(Ending ending) {
  // A second call does nothing, so the destructor and open() can call this whatever came before.
  if (fd_ < 0) return false;
  bool whole = true;
  if (io_) {
    // Must come before the descriptor closes: flushing calls write_packet(), which can still fail
    // and set the error read next.
    ffmpeg().avio_flush(io_);
    whole = io_->error == 0;
    release_io();
  }
  whole = whole && error_ == 0;
  new_file_guard_.release();
  if (owns_fd_) {
    // close can report a write error that came late, so its result counts too.
    if (::close(fd_) != 0) {
      if (error_ == 0) error_ = errno;
      whole = false;
    }
    // Only a file this movie created goes; a device or a file written in
    // place is never removed.
    if (ending == Ending::Remove) {
      unlink(new_path_.c_str());
      whole = false;
    }
  } else if (ending == Ending::Keep && whole) {
    whole = replacement_.commit();
    if (!whole && error_ == 0) error_ = errno;
  } else {
    // Also reached for Keep when a write or seek failed: the old file then stays as it was.
    replacement_.discard();
    whole = false;
  }
  fd_ = -1;
  owns_fd_ = false;
  new_path_.clear();
  return whole;
}

}  // namespace vastrel

#pragma once

// Replacing a file only once its new content is complete: the content is
// written to a temporary file in the target's folder, which is renamed onto
// the target after the writer succeeded and the data was flushed, synced and
// closed without error. Otherwise the temporary file is removed and a file
// already at the target keeps its content. A symbolic link is written
// through, as opening it would: the file behind it is replaced (or, for a
// dangling link, created) and the link kept. A signal that ends the program
// removes the temporary file (base/interruption.h).
//
// One exception: an existing file in a folder that takes no new file (not
// writable, or sticky and not ours) is written in place, since a temporary
// file cannot be made there. A failure then can leave the file partly
// written.

#include <cstdio>
#include <string>

namespace vastrel {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Fails, with errno set, when the target cannot be written: it is not a
  // regular file, it is read-only, or its folder takes no new file and it
  // does not exist yet.
  bool open(const char* target);
  std::FILE* stream() const { return stream_; }
  // Flushes, syncs and closes the stream, then renames it onto the target.
  // False, with errno set by the step that failed, when any of these fails;
  // the temporary file is then gone.
  bool commit();
  // Closes and removes the temporary file, if any.
  void discard();

 private:
  std::FILE* stream_ = nullptr;
  std::string target_;
  // The temporary file is named relative to its folder, held open, so that a
  // target at the path length limit still leaves room for it.
  int folder_fd_ = -1;
  std::string temporary_;
  int temporary_slot_ = -1;  // its entry in the signal handlers' table
  bool in_place_ = false;    // writing the target itself

  bool open_in_place(const std::string& target);
};

// Hands what was written to `stream` so far to the system and asks it to
// start putting it on disk, without waiting: a writer of a large file calls
// it now and then, so that the sync before the file replaces its target
// waits only for the last part. Does nothing where the stream is not a file.
void start_writeback(std::FILE* stream);

}  // namespace vastrel

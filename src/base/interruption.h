#pragma once

// What SIGINT, SIGTERM and SIGHUP do while files are written. Temporary files
// that would replace a user's file are removed and the signal then ends the
// program with its usual status, so an interrupted save leaves the old file
// as it was and nothing beside it. While a frame loop runs under a
// DeferredInterruption, the loop is told instead: it stops after the frame
// under way, so that a new movie can still be finished with the frames it
// has, and then ends the program with end_after_interruption().

#include <string>

namespace vastrel {

// Installs the handlers; once, at start.
void install_interruption_handlers();

// Temporary files the handlers remove: a name relative to an open folder.
// Returns a slot for unregister_temporary, or -1 when the table is full
// (the file is then simply not removed by a signal).
int register_temporary(int folder_fd, const char* name);
void unregister_temporary(int slot);

// A file just created that a signal ending the program takes away with the
// temporary files, until release(): a new movie before its frame loop
// begins, say, which would otherwise stay behind empty.
class RemovedByInterruption {
 public:
  RemovedByInterruption() = default;
  ~RemovedByInterruption() { release(); }
  RemovedByInterruption(const RemovedByInterruption&) = delete;
  RemovedByInterruption& operator=(const RemovedByInterruption&) = delete;

  void watch(const std::string& path);
  void release();

 private:
  int folder_fd_ = -1;
  int slot_ = -1;
};

// While one is alive, a signal only sets interruption_requested(). A second
// signal acts at once. When the last one goes, a signal that was held off
// ends the program (end_after_interruption), so none is lost.
class DeferredInterruption {
 public:
  DeferredInterruption();
  ~DeferredInterruption();
  DeferredInterruption(const DeferredInterruption&) = delete;
  DeferredInterruption& operator=(const DeferredInterruption&) = delete;
};

// The user asked to end the program (the panel's exit, the preview's close
// box). Under a DeferredInterruption the frame loop stops after the frame
// under way as for a signal, and end_after_interruption() then exits with
// status 0; otherwise the program exits with status 0 at once.
void end_program_after_frame();

bool interruption_requested();
// Removes what is registered and ends the program by the signal that came,
// or with status 0 when end_program_after_frame() asked for the end.
[[noreturn]] void end_after_interruption();

}  // namespace vastrel

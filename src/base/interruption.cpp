#include "base/interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vastrel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Slots are claimed with `used` and published with `ready`, so the handler
// only ever reads a complete name.
struct TemporarySlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  int folder_fd = -1;
  char name[64] = {};
};
constexpr int kSlots = 16;
TemporarySlot slots[kSlots];

std::atomic<int> deferring{0};
// Set by the handler, which may run on any of the program's threads.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");
// Set by end_program_after_frame(), on the main thread.
std::atomic<bool> end_asked{false};

void remove_temporaries() {
  for (TemporarySlot& slot : slots) {
    if (slot.ready.load()) unlinkat(slot.folder_fd, slot.name, 0);
  }
}

[[noreturn]] void end_by(int signal) {
  remove_temporaries();
  std::signal(signal, SIG_DFL);
  // Within the handler the signal is blocked: let it through, so that it
  // ends the process the usual way.
  sigset_t these;
  sigemptyset(&these);
  sigaddset(&these, signal);
  sigprocmask(SIG_UNBLOCK, &these, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // only if the signal is blocked
}

void on_signal(int signal) {
  const bool again = pending_signal.exchange(signal) != 0;
  if (deferring.load() > 0 && !again) return;
  end_by(signal);
}

}  // namespace

void install_interruption_handlers() {
  for (int signal : kSignals) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

int register_temporary(int folder_fd, const char* name) {
  if (std::strlen(name) >= sizeof slots[0].name) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].used.compare_exchange_strong(expected, true)) continue;
    slots[i].folder_fd = folder_fd;
    std::strcpy(slots[i].name, name);
    slots[i].ready.store(true);
    return i;
  }
  return -1;
}

void unregister_temporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].ready.store(false);
  slots[slot].used.store(false);
}

void RemovedByInterruption::watch(const std::string& path) {
  release();
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  folder_fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return;
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  slot_ = register_temporary(folder_fd_, name.c_str());
}

void RemovedByInterruption::release() {
  if (folder_fd_ < 0) return;
  unregister_temporary(slot_);
  slot_ = -1;
  if (folder_fd_ >= 0) close(folder_fd_);
  folder_fd_ = -1;
}

DeferredInterruption::DeferredInterruption() { ++deferring; }
// A signal held off until now still ends the program: one that came during
// the last frame, or while the movie was being closed, is acted on here if
// the code under the deferral did not.
DeferredInterruption::~DeferredInterruption() {
  if (--deferring == 0 && interruption_requested()) end_after_interruption();
}

void end_program_after_frame() {
  end_asked.store(true);
  if (deferring.load() == 0) end_after_interruption();
}

bool interruption_requested() { return pending_signal.load() != 0 || end_asked.load(); }

void end_after_interruption() {
  const int signal = pending_signal.load();
  if (signal == 0 && end_asked.load()) {
    remove_temporaries();
    std::exit(0);
  }
  end_by(signal != 0 ? signal : SIGTERM);
}

}  // namespace vastrel

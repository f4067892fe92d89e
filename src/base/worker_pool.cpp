#include "base/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <exception>

namespace vastrel {
namespace {

// How long a thread keeps checking for the next task before it sleeps.
constexpr std::chrono::microseconds kStayAwake{200};

void relax() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_ia32_pause();
#endif
}

// Checks `done` in a short busy loop for up to kStayAwake; true if it held.
template <typename Done>
bool spin_until(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + kStayAwake;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= give_up) return false;
  }
}

// The low bits of the pool's state; a new task adds kStep.
constexpr std::uint64_t kShared = 1;
constexpr std::uint64_t kClosed = 2;
constexpr std::uint64_t kStep = 4;

std::uint64_t task_of(std::uint64_t state) { return state & ~(kShared | kClosed); }

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives.
// Threads started meanwhile inherit the mask and keep it, so the handlers
// that remove unfinished files (base/interruption.h) never run on a pool
// thread, beside the main thread changing their list; a signal that comes
// meanwhile waits and is taken once the mask is restored.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, &previous_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

WorkerPool::WorkerPool(int size) {
  if (size < 1) size = 1;
  // A thread that cannot be started (no memory for its stack, a process
  // limit) leaves the pool smaller; the caller alone always remains.
  const EndingSignalsHeld held;
  try {
    threads_.reserve(static_cast<std::size_t>(size - 1));
    for (int index = 1; index < size; ++index) {
      threads_.emplace_back([this, index] { serve(index); });
    }
  } catch (const std::exception&) {
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    state_.fetch_add(kStep, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::start(Task& task, bool shared) {
  task_ = &task;
  const std::uint64_t next = task_of(state_.load(std::memory_order_relaxed)) + kStep;
  {
    // Under the mutex, so that a thread about to sleep sees the new task.
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(shared ? next | kShared : next, std::memory_order_seq_cst);
  }
  wake_.notify_all();
}

void WorkerPool::run(Task task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  running_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
  start(task, false);
  task(0);
  const auto all_done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  if (!spin_until(all_done)) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, all_done);
  }
  task_ = nullptr;
}

void WorkerPool::run_shared(Task task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  start(task, true);
  task(0);
  // From here no thread joins: one that has not yet counted itself in sees
  // the task closed and leaves it alone.
  state_.fetch_or(kClosed, std::memory_order_seq_cst);
  const auto none_inside = [this] { return inside_.load(std::memory_order_seq_cst) == 0; };
  if (!spin_until(none_inside)) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, none_inside);
  }
  task_ = nullptr;
}

void WorkerPool::serve(int index) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto new_task = [this, &seen] {
      return task_of(state_.load(std::memory_order_acquire)) != seen;
    };
    if (!spin_until(new_task)) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, new_task);
    }
    // The state is read under the mutex with stopping_: the destructor sets
    // both together, and its step is no task (it keeps the last task's bits).
    // A thread that read the two apart could take the stop for a task, mark
    // it seen and sleep through it.
    std::uint64_t state;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      state = state_.load(std::memory_order_acquire);
    }
    seen = task_of(state);
    if (!(state & kShared)) {
      // The caller waits for every thread, so this task is still the one.
      (*task_)(index);
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_one();
      }
      continue;
    }
    // Counted in first, then the task checked: the caller closes it first,
    // then counts, so one of the two always sees the other. A task that
    // closed, or that a later one replaced, while this thread woke is left.
    inside_.fetch_add(1, std::memory_order_seq_cst);
    if (!(state & kClosed) && state_.load(std::memory_order_seq_cst) == state) (*task_)(index);
    if (inside_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_one();
    }
  }
}

}  // namespace vastrel

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/function_ref.h"

namespace vastrel {

// A fixed set of threads that run one task together: run(task) calls task(0)
// on the calling thread and task(1) to task(size − 1) on the pool's threads,
// and returns when every call has returned. The threads are made once; after
// a task they stay awake for a moment (a frame's pack follows its deflection
// at once) and then sleep. Running a task allocates nothing.
class WorkerPool {
 public:
  using Task = FunctionRef<void(int)>;

  // size: the number of threads that run a task, the caller included. Fewer
  // when the system cannot start them all; size() tells.
  explicit WorkerPool(int size);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  // task(index) once for every index, each on its own thread.
  void run(Task task);
  // For a task that shares its work out itself, each call taking pieces
  // until none is left: task(0) on the calling thread, and task(index) on
  // those of the pool's threads that start before that call has returned.
  // A thread still waking then (or kept from running by the system) skips
  // it, so that a short task never waits for the slowest thread to wake;
  // returns when every call that started has returned.
  void run_shared(Task task);

 private:
  void serve(int index);
  void start(Task& task, bool shared);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const Task* task_ = nullptr;
  // One step of kStep per task; its low bits tell a shared task and one that
  // takes no more threads (closed).
  std::atomic<std::uint64_t> state_{0};
  std::atomic<int> running_{0};  // pool threads still to finish a run() task
  std::atomic<int> inside_{0};   // pool threads inside a run_shared() task
  bool stopping_ = false;        // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace vastrel

/*
 * Runs one task on several threads at once, the caller taking index 0 and the waiting threads 1
 * and up. run() publishes the task under the mutex and raises the generation, which each thread
 * compares with the last one it served; the last to finish wakes run().
 */
#include "lens/worker_pool.h"

namespace vastrel {

WorkerPool::WorkerPool(int size) {
  if (size < 1) size = 1;
  threads_.reserve(static_cast<std::size_t>(size - 1));
  for (int index = 1; index < size; ++index) threads_.emplace_back([this, index] { serve(index); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(Task task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pointing at the parameter is enough, since run() waits for running_ to reach 0 before it
    // returns.
    task_ = &task;
    running_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
  task(0);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  task_ = nullptr;
}

void WorkerPool::serve(int index) {
  std::uint64_t seen = 0;
  for (;;) {
    const Task* task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this, seen] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      task = task_;
    }
    (*task)(index);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace vastrel

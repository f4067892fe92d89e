#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vastrel {
namespace {

// Shared tasks (which late threads may skip) alternate with tasks that need
// every index once, thousands of times over: a thread that ran a task it
// should have skipped, ran one twice, or was still inside one when the call
// returned shows up in the counts.
TEST(WorkerPool, SharedAndEveryIndexTasksAlternateWithoutMixingUp) {
  for (int size : {2, 4, 15}) {
    WorkerPool pool(size);
    ASSERT_EQ(pool.size(), size);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 2000; ++round) {
      constexpr int kPieces = 97;
      std::atomic<int> next{0};
      std::atomic<int> inside{0};
      std::vector<std::atomic<int>> done(kPieces);
      bool caller_took_part = false;
      auto shared = [&](int index) {
        inside.fetch_add(1);
        if (index == 0 && std::this_thread::get_id() == caller) caller_took_part = true;
        for (int piece; (piece = next.fetch_add(1)) < kPieces;) done[piece].fetch_add(1);
        inside.fetch_sub(1);
      };
      pool.run_shared(shared);
      ASSERT_EQ(inside.load(), 0) << "a thread still inside after the call, round " << round;
      ASSERT_TRUE(caller_took_part);
      for (int piece = 0; piece < kPieces; ++piece) ASSERT_EQ(done[piece].load(), 1) << piece;

      std::vector<std::atomic<int>> calls(static_cast<std::size_t>(size));
      auto every = [&](int index) { calls[static_cast<std::size_t>(index)].fetch_add(1); };
      pool.run(every);
      for (int index = 0; index < size; ++index) {
        ASSERT_EQ(calls[static_cast<std::size_t>(index)].load(), 1)
            << "index " << index << ", round " << round;
      }
    }
  }
}

// A pool let go right after a short task: its threads are often still waking
// for that task when the stop comes, and every one of them must see the stop
// and leave. A thread that took the stop for a task slept forever, and the
// pool's destructor waited for it. A watchdog ends the test if it hangs.
TEST(WorkerPool, APoolLetGoRightAfterATaskStops) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!finished.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
      std::fprintf(stderr, "a pool's destructor is still waiting for its threads\n");
      std::_Exit(1);
    }
  });
  for (int round = 0; round < 3000; ++round) {
    WorkerPool pool(2 + round % 15);
    std::atomic<int> calls{0};
    auto task = [&](int) { calls.fetch_add(1); };
    if (round % 3 == 2) {
      pool.run(task);
      EXPECT_EQ(calls.load(), pool.size());
    } else {
      pool.run_shared(task);
      EXPECT_GE(calls.load(), 1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
}

}  // namespace
}  // namespace vastrel

#include "base/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

std::atomic<bool> hangup_seen{false};
std::atomic<bool> hangup_on_caller{false};
pthread_t hangup_caller;

void record_hangup(int) {
  hangup_on_caller.store(pthread_equal(pthread_self(), hangup_caller) != 0);
  hangup_seen.store(true);
}

bool blocks(int signal_number) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

// The signals that end the program reach the caller, never a pool thread:
// their handlers change the list of files to remove, which the caller changes
// too. The caller's own mask is as it was.
TEST(WorkerPool, ThreadsBlockTheSignalsThatEndTheProgram) {
  ASSERT_FALSE(blocks(SIGHUP));
  WorkerPool pool(4);
  ASSERT_EQ(pool.size(), 4);
  EXPECT_FALSE(blocks(SIGINT));
  EXPECT_FALSE(blocks(SIGTERM));
  EXPECT_FALSE(blocks(SIGHUP));
  std::atomic<int> blocking{0};
  pool.run([&](int index) {
    if (index > 0 && blocks(SIGINT) && blocks(SIGTERM) && blocks(SIGHUP)) blocking.fetch_add(1);
  });
  EXPECT_EQ(blocking.load(), 3);

  // A hang-up sent to the process while the caller holds it off waits for
  // the caller, since no pool thread takes it, and runs its handler there as
  // soon as the caller lets it in.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = record_hangup;
  sigemptyset(&action.sa_mask);
  hangup_caller = pthread_self();
  ASSERT_EQ(sigaction(SIGHUP, &action, &previous), 0);
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  kill(getpid(), SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
  EXPECT_TRUE(hangup_seen.load());
  EXPECT_TRUE(hangup_on_caller.load());
  // A pool thread that took it may still be in the handler: wait for it
  // before the handler goes.
  while (!hangup_seen.load()) std::this_thread::yield();
  sigaction(SIGHUP, &previous, nullptr);
}

}  // namespace
}  // namespace vastrel

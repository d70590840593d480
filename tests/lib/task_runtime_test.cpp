/*
 * Checks how TaskRuntime grows, queues and orders its work. The tests submit lambdas that share
 * latches and atomics with the test thread, and wait on these rather than on the runtime itself. A
 * runtime that failed to start a needed thread would therefore show up mostly as a hang, not as a
 * failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/task_runtime.hpp"

namespace corvane {
namespace {

TEST(TaskRuntime, GrowsPastItsCoreThreadsWhileAllAreBlocked) {
  TaskRuntime runtime(2, 64);
  // Well above the 2 core threads, yet below the bound of 64, so there is still room for one more
  // thread.
  constexpr int blocked = 40;
  std::latch all_started(blocked);
  std::latch release(1);
  for (int i = 0; i < blocked; ++i)
    runtime.submit([&] {
      all_started.count_down();
      release.wait();
    });
  // Every blocking task runs at once, so a later task still gets a thread.
  all_started.wait();
  std::atomic<bool> ran = false;
  std::latch quick_done(1);
  runtime.submit([&] {
    ran = true;
    quick_done.count_down();
  });
  quick_done.wait();
  EXPECT_TRUE(ran);
  // The 40 blocked threads plus the one that ran the quick task make at least 41.
  EXPECT_GE(runtime.thread_count(), static_cast<std::size_t>(blocked + 1));
  release.count_down();
}

TEST(TaskRuntime, QueuesBeyondItsBound) {
  TaskRuntime runtime(1, 2);
  std::atomic<int> done = 0;
  // With at most 2 threads, most of the 50 tasks have to wait their turn, and none may be lost or
  // the loop below never ends.
  for (int i = 0; i < 50; ++i) runtime.submit([&] { ++done; });
  while (done < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(runtime.thread_count(), 2u);
}

TEST(TaskRuntime, RunsOrderedTasksOneAtATimeInSubmissionOrder) {
  TaskRuntime runtime(4, 16);
  constexpr int tasks = 200;
  std::mutex guard;
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  std::latch finished(tasks);
  for (int i = 0; i < tasks; ++i) {
    // Plain tasks in between keep every pool thread busy now and then.
    runtime.submit([] { std::this_thread::yield(); });
    // The index is captured by value because the loop goes on changing it while tasks wait.
    runtime.submit_in_order([&, i] {
      // A count above 1 means another ordered task is still between its increment and its
      // decrement; the yield below widens that window.
      if (++running > 1) ++overlaps;
      std::this_thread::yield();
      {
        std::lock_guard lock(guard);
        order.push_back(i);
      }
      --running;
      finished.count_down();
    });
  }
  // Each task counts down after its push, so from here on the vector can be read without the lock.
  finished.wait();
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks));
  for (int i = 0; i < tasks; ++i) EXPECT_EQ(order[i], i);
}

TEST(TaskRuntime, OrderedTasksDoNotHoldUpOtherTasks) {
  TaskRuntime runtime(2, 8);
  std::latch release(1);
  std::latch blocked_started(1);
  runtime.submit_in_order([&] {
    blocked_started.count_down();
    release.wait();
  });
  blocked_started.wait();
  std::latch other_done(1);
  runtime.submit([&] { other_done.count_down(); });
  other_done.wait();  // would hang if the ordered task held every thread
  std::latch second_done(1);
  // Submitted while the first ordered task still blocks, so it can finish only once the release
  // below lets that one end.
  runtime.submit_in_order([&] { second_done.count_down(); });
  release.count_down();
  second_done.wait();
}

}  // namespace
}  // namespace corvane

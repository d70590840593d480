#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "lib/task_runtime.hpp"

namespace corvane {
namespace {

TEST(TaskRuntime, GrowsPastItsCoreThreadsWhileAllAreBlocked) {
  TaskRuntime runtime(2, 64);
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
  EXPECT_GE(runtime.thread_count(), static_cast<std::size_t>(blocked + 1));
  release.count_down();
}

TEST(TaskRuntime, QueuesBeyondItsBound) {
  TaskRuntime runtime(1, 2);
  std::atomic<int> done = 0;
  for (int i = 0; i < 50; ++i) runtime.submit([&] { ++done; });
  while (done < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(runtime.thread_count(), 2u);
}

}  // namespace
}  // namespace corvane

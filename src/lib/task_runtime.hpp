// Worker threads for the asynchronous commands. The pool keeps a few threads
// and grows (up to a bound) whenever every thread is busy, so that blocking
// work such as many pings cannot starve downloads and their progress events.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class TaskRuntime {
 public:
  TaskRuntime(std::size_t core_threads, std::size_t max_threads);
  TaskRuntime();
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues the task and returns at once; nothing waits for it.
  void submit(std::function<void()> task);

  // Like submit, but these tasks run one at a time, in the order in which
  // they were submitted (work on one shared thing, such as the Wine
  // prefix's registry, whose calls must land in the caller's order).
  void submit_in_order(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void worker_loop(bool core);
  void run_next_in_order();

  std::size_t core_threads_;
  std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::mutex ordered_mutex_;
  std::deque<std::function<void()>> ordered_;
  bool ordered_running_ = false;
};

}  // namespace corvane

/*
 * Runs submitted tasks on a pool that adds threads under load and lets the extra ones go after an
 * idle spell. submit fills a queue guarded by mutex_, and worker_loop empties it, running each
 * task with that mutex released. Ordered tasks wait in a second queue with its own mutex, drained
 * by at most one pool task at a time, which keeps them from overlapping.
 */
#include "lib/task_runtime.hpp"

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {
// Extra threads beyond the core ones leave after this long without work.
constexpr auto spare_thread_linger = std::chrono::seconds(30);
}  // namespace

TaskRuntime::TaskRuntime(std::size_t core_threads, std::size_t max_threads)
    : core_threads_(std::max<std::size_t>(1, core_threads)), max_threads_(std::max(core_threads_, max_threads)) {}

TaskRuntime::TaskRuntime() : TaskRuntime(std::max(4u, std::thread::hardware_concurrency()), 256) {}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Woken workers still look at the queue before they leave, so tasks already queued are run
  // during shutdown.
  wake_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

void TaskRuntime::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // A woken thread stays counted in idle_ until it gets the mutex back, so the count is held
  // against the whole queue: with two idle and three queued, another thread is started.
  if (idle_ >= queue_.size()) {
    lock.unlock();
    wake_.notify_one();
    return;
  }
  if (live_ < max_threads_) {
    const bool core = live_ < core_threads_;
    ++live_;
    // Threads that ended are joined lazily; their handles stay until then.
    std::erase_if(threads_, [](std::thread& t) { return !t.joinable(); });
    threads_.emplace_back([this, core] { worker_loop(core); });
  }
}

void TaskRuntime::submit_in_order(std::function<void()> task) {
  {
    std::lock_guard lock(ordered_mutex_);
    ordered_.push_back(std::move(task));
    // The pool task already draining the queue will reach this task too.
    if (ordered_running_) return;
    ordered_running_ = true;
  }
  submit([this] { run_next_in_order(); });
}

// One pool task runs the ordered queue until it is empty; the next
// submit_in_order starts another.
void TaskRuntime::run_next_in_order() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(ordered_mutex_);
      // The flag is cleared under the same lock as the empty check, so a task added at that moment
      // either is seen here or starts a new drain.
      if (ordered_.empty()) {
        ordered_running_ = false;
        return;
      }
      task = std::move(ordered_.front());
      ordered_.pop_front();
    }
    task();
  }
}

std::size_t TaskRuntime::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void TaskRuntime::worker_loop(bool core) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool has_work;
    if (core) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      has_work = !queue_.empty();
    } else {
      has_work =
          wake_.wait_for(lock, spare_thread_linger, [this] { return stopping_ || !queue_.empty(); }) && !queue_.empty();
    }
    --idle_;
    if (!has_work) {
      --live_;
      if (!stopping_) {
        // Nobody will join this thread: let it go.
        for (auto& thread : threads_)
          if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      }
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The task may itself call submit, which takes this mutex.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace corvane

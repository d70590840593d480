// Hands work between the GTK main thread and worker threads. Service code
// that may block (disk, network, the keyring) runs on a worker; its answer is
// always delivered on the main thread, where the page bridge lives.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace corvane::shell {

// Runs `task` on the main loop of the default main context, soon, in the
// order of posting. Safe to call from any thread.
void post_to_main(std::function<void()> task);

// Runs `work` on a thread of its own and then `done` with its result on the
// main thread.
template <class Result>
void run_off_main(std::function<Result()> work, std::function<void(Result)> done);

void run_detached(std::function<void()> work);

// A shared object that is destroyed on the thread that made it (the main
// thread), whichever thread lets go of it last: for objects holding what
// only the main thread may release, such as the page's reply channels and
// script contexts. A worker that drops the last reference hands the
// deletion to the main loop.
template <class T, class... Args>
std::shared_ptr<T> make_main_thread_shared(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [maker = std::this_thread::get_id()](T* object) {
    if (std::this_thread::get_id() == maker)
      delete object;
    else
      post_to_main([object] { delete object; });
  });
}

template <class Result>
void run_off_main(std::function<Result()> work, std::function<void(Result)> done) {
  run_detached([work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<Result>(work());
    post_to_main([done = std::move(done), result]() mutable { done(std::move(*result)); });
  });
}

}  // namespace corvane::shell

// Hands work between the GTK main thread and worker threads. Service code
// that may block (disk, network, the keyring) runs on a worker; its answer is
// always delivered on the main thread, where the page bridge lives.
#pragma once

#include <functional>
#include <memory>

namespace corvane::shell {

// Runs `task` on the main loop of the default main context, soon, in the
// order of posting. Safe to call from any thread.
void post_to_main(std::function<void()> task);

// Runs `work` on a thread of its own and then `done` with its result on the
// main thread.
template <class Result>
void run_off_main(std::function<Result()> work, std::function<void(Result)> done);

void run_detached(std::function<void()> work);

template <class Result>
void run_off_main(std::function<Result()> work, std::function<void(Result)> done) {
  run_detached([work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<Result>(work());
    post_to_main([done = std::move(done), result]() mutable { done(std::move(*result)); });
  });
}

}  // namespace corvane::shell

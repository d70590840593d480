// What starting a tool that must end with the launcher (7-Zip, ping) costs,
// against a plain start of the same program (posix_spawn and waitpid), from
// a process that holds a large heap, as the launcher does after a while.
// The starts alternate, so that the machine's load falls on both alike; the
// figure is the ratio of the medians.
//
//   ninja -C <build> corvane_process_start_bench
//   <build>/tests/os/corvane_process_start_bench [heap MiB, default 300] [rounds, default 400]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* program = "/bin/true";

void plain_start() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), nullptr};  // NOLINT(cppcoreguidelines-pro-type-const-cast): argv type
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void tool_start(bool ends_with_launcher) {
  corvane::os::ProcessOptions options;
  options.ends_with_launcher = ends_with_launcher;
  auto run = corvane::os::run_process(program, {}, options);
  if (!run || !run->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", program, run ? "exit status" : run.error().c_str());
    std::exit(1);
  }
}

double micros_of(const std::function<void()>& start) {
  const auto begin = Clock::now();
  start();
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t heap_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 400;

  // The heap, every page touched, in pieces as a program's heap grows.
  std::vector<std::unique_ptr<char[]>> heap;
  for (std::size_t i = 0; i < heap_mib; ++i) {
    heap.emplace_back(new char[1 << 20]);
    std::memset(heap.back().get(), static_cast<int>(i), 1 << 20);
  }
  // A few idle threads, as the launcher has (the window, the workers).
  bool stop = false;
  std::vector<std::thread> idle;
  for (int i = 0; i < 4; ++i)
    idle.emplace_back([&stop] {
      while (!__atomic_load_n(&stop, __ATOMIC_RELAXED)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });

  std::vector<double> plain, ours_plain, ours_tool;
  for (int warm = 0; warm < 5; ++warm) {
    plain_start();
    tool_start(false);
    tool_start(true);
  }
  // Each round on a worker thread of its own, as the commands run.
  for (int round = 0; round < rounds; ++round) {
    std::thread worker([&] {
      plain.push_back(micros_of(plain_start));
      ours_plain.push_back(micros_of([] { tool_start(false); }));
      ours_tool.push_back(micros_of([] { tool_start(true); }));
    });
    worker.join();
  }
  __atomic_store_n(&stop, true, __ATOMIC_RELAXED);
  for (auto& thread : idle) thread.join();

  const double reference = median(plain);
  std::printf("heap %zu MiB (touched), %d rounds of %s\n", heap_mib, rounds, program);
  std::printf("  posix_spawn + waitpid (reference)       median %8.0f us\n", reference);
  std::printf("  run_process                             median %8.0f us  %.2fx\n", median(ours_plain),
              median(ours_plain) / reference);
  std::printf("  run_process, ends with the launcher     median %8.0f us  %.2fx  (goal <= 1.3x)\n", median(ours_tool),
              median(ours_tool) / reference);
  return 0;
}

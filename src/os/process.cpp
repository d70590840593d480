#include "os/file_descriptor.hpp"
#include "core/result.hpp"
#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <algorithm>

#include "os/error_texts.hpp"
#include "os/system_error.hpp"

extern char** environ;

namespace corvane::os {

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Our environment with the extra entries replacing those of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view current(*entry);
    bool replaced = false;
    for (const auto& added : extra)
      if (env_name(added) == env_name(current)) replaced = true;
    if (!replaced) merged.emplace_back(current);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what is readable now; returns false at the end of the pipe.
// `error` receives the errno of a failed read.
bool read_available(int fd, std::string& sink, int& error) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) error = errno;
    return errno == EAGAIN;
  }
}

// Reads both pipes until each has ended, or until the child itself has
// ended and what it wrote has been read: a grandchild that keeps the pipes
// open (a daemon the child started) must not hold the call. Returns 0 or the
// errno of a failed read.
int drain(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err) {
  int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int error = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    const bool child_ended = fds[2].fd >= 0 && fds[2].revents != 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents == 0 && !child_ended)) continue;
      if (!read_available(fds[i].fd, *sinks[i], error) || error != 0) fds[i].fd = -1;
    }
    if (error != 0 || child_ended) break;
  }
  if (child_fd >= 0) ::close(child_fd);
  return error;
}

void record_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// What the program gets, prepared before the start: its process shares our
// memory until it runs the program, and makes only async-signal-safe calls
// (other threads may hold the allocator's locks).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdout_fd;            // -1: /dev/null
  int stderr_fd;            // -1: /dev/null
  const char* working_dir;  // null: ours
  bool new_session;
};

// What the watcher and the program's start share with us, at the start of
// the watch's own memory.
struct WatchShared {
  const ChildPlan* plan;
  int launcher_fd;  // our pidfd
  int wake_fd;      // an eventfd: written once the program's start is over
  // The program's pidfd, written by the kernel as it creates the program
  // (CLONE_PIDFD); -1 when no program was created.
  int program_fd;
  // errno of a start that failed before the program ran, else 0.
  std::atomic<int> start_error;
};

// A tool that must end with the launcher (7-Zip, ping) is an ordinary child
// of ours, started as posix_spawn starts one, plus a watcher: a small process
// in our own memory and descriptor table (CLONE_VM | CLONE_FILES), so that
// neither copies anything of ours, whatever our size. The watcher waits for
// whichever ends first, the tool or the launcher (its pidfd), and when the
// launcher ends, however it ends (SIGKILL included, where no code of ours
// runs), it kills the tool through the tool's pidfd. A parent-death signal
// set in the tool would not do: the kernel drops it at the start of a
// program with file capabilities (ping), and it follows the thread that
// started the child, not the process, so a worker thread's end would kill
// the tool.
//
// The watcher is created before the tool; the kernel writes the tool's pidfd
// into the shared memory before the tool can run, so a launcher killed at
// any moment of the start leaves no tool behind. The watcher runs on a stack
// of its own and reads the shared memory until it ends: both are released
// only once it is reaped (the watch's end waits for it, which takes no time
// once the tool has ended).
class ToolWatch {
 public:
  ToolWatch() = default;
  ToolWatch(ToolWatch&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), watcher_(std::exchange(other.watcher_, -1)) {}
  ToolWatch& operator=(ToolWatch&&) = delete;
  ToolWatch(const ToolWatch&) = delete;
  ToolWatch& operator=(const ToolWatch&) = delete;
  ~ToolWatch() { end(); }

  // Starts the program under watch; answers its pid (a child of ours, to be
  // waited for as any other) or the errno of a start that failed.
  std::expected<pid_t, int> start(const ChildPlan& plan);

 private:
  static constexpr std::size_t stack_size = 256 * 1024;
  static std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
  // The shared part, then a guard page and a stack, twice: the watcher's and
  // the program start's.
  static std::size_t mapping_size() { return page() + 2 * (page() + stack_size); }
  WatchShared& shared() const { return *reinterpret_cast<WatchShared*>(base_); }
  char* watcher_stack_top() const { return base_ + 2 * page() + stack_size; }
  char* program_stack_top() const { return base_ + mapping_size(); }

  // Waits for the watcher (it ends once the program has ended, or at once
  // when no program was started), then releases what it used.
  void end();

  char* base_ = nullptr;
  pid_t watcher_ = -1;
};

// The watcher (see ToolWatch). It shares our thread's errno: it makes only
// raw system calls, none of which can fail while the launcher lives.
[[gnu::no_sanitize_address]] int watch_tool(void* memory) {
  auto& shared = *static_cast<WatchShared*>(memory);
  pollfd first[2] = {{shared.launcher_fd, POLLIN, 0}, {shared.wake_fd, POLLIN, 0}};
  while (::syscall(SYS_ppoll, first, 2, nullptr, nullptr, 0) < 0) {
  }
  const int program_fd = __atomic_load_n(&shared.program_fd, __ATOMIC_ACQUIRE);
  if (program_fd < 0) return 0;
  pollfd watched[2] = {{shared.launcher_fd, POLLIN, 0}, {program_fd, POLLIN, 0}};
  if (first[0].revents == 0)
    while (::syscall(SYS_ppoll, watched, 2, nullptr, nullptr, 0) < 0) {
    }
  if (first[0].revents != 0 || (watched[0].revents != 0 && watched[1].revents == 0))
    ::syscall(SYS_pidfd_send_signal, program_fd, SIGKILL, nullptr, 0);
  return 0;
}

[[noreturn]] void fail_start(WatchShared& shared, int errnum) {
  shared.start_error.store(errnum);
  ::_exit(127);
}

// In the program's process, which we created with CLONE_VFORK (our thread
// waits until the program runs or its start fails): the standard streams, a
// clean signal state, the folder, then the program. Never returns.
[[gnu::no_sanitize_address]] int become_program(void* memory) {
  auto& shared = *static_cast<WatchShared*>(memory);
  const ChildPlan& plan = *shared.plan;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (signal_number != SIGKILL && signal_number != SIGSTOP) ::sigaction(signal_number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.new_session) ::setsid();
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) fail_start(shared, errno);
  const int sources[2] = {plan.stdout_fd, plan.stderr_fd};
  for (int to = 1; to <= 2; ++to) {
    const int source = sources[to - 1] >= 0 ? sources[to - 1] : ::open("/dev/null", O_WRONLY);
    if (source < 0 || ::dup2(source, to) < 0) fail_start(shared, errno);
  }
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) fail_start(shared, errno);
  ::close_range(3, ~0U, 0);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_start(shared, errno);
}

std::expected<pid_t, int> ToolWatch::start(const ChildPlan& plan) {
  void* base = ::mmap(nullptr, mapping_size(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return std::unexpected(errno);
  base_ = static_cast<char*>(base);
  if (::mprotect(base_ + page(), page(), PROT_NONE) != 0 || ::mprotect(watcher_stack_top(), page(), PROT_NONE) != 0)
    return std::unexpected(errno);
  auto& shared = *new (base_) WatchShared{&plan, -1, -1, -1, 0};
  shared.launcher_fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (shared.launcher_fd < 0) return std::unexpected(errno);
  shared.wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (shared.wake_fd < 0) return std::unexpected(errno);

  // Both start with every signal blocked, before either could take a
  // handler of ours; the watcher keeps them blocked, the program's start
  // sets them to their defaults first.
  sigset_t all, ours;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &ours);
  watcher_ = ::clone(watch_tool, watcher_stack_top(), CLONE_VM | CLONE_FILES | SIGCHLD, &shared);
  if (watcher_ < 0) {
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    return std::unexpected(error);
  }
  const pid_t program = ::clone(become_program, program_stack_top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                                &shared, &shared.program_fd);
  const int clone_error = errno;
  const std::uint64_t one = 1;
  while (::write(shared.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  ::pthread_sigmask(SIG_SETMASK, &ours, nullptr);
  if (program < 0) return std::unexpected(clone_error);
  if (const int error = shared.start_error.load(); error != 0) {
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  return program;
}

void ToolWatch::end() {
  if (!base_) return;
  auto& shared = this->shared();
  if (watcher_ > 0) {
    int status = 0;
    while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {shared.program_fd, shared.wake_fd, shared.launcher_fd})
    if (fd >= 0) ::close(fd);
  ::munmap(base_, mapping_size());
  base_ = nullptr;
  watcher_ = -1;
}

// Blocks until the child ends. Returns 0 or the errno of waitpid.
int wait_for(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  record_status(status, result);
  return 0;
}

// Waits at most `limit`; a child still running then is reaped by a thread of
// its own so that it never stays a zombie (that thread keeps its watch).
int wait_bounded(pid_t pid, ToolWatch& watch, std::chrono::milliseconds limit, bool kill_at_limit, bool whole_group,
                 ProcessResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      record_status(status, result);
      return 0;
    }
    if (done < 0 && errno != EINTR) return errno;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  result.still_running = true;
  if (kill_at_limit) {
    // The group's leader is not reaped yet, so its group id is still ours to name.
    if (!whole_group || ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  std::thread([pid, kept = std::move(watch)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

// A NUL would cut an argument, a variable or the folder short where the
// system reads them.
Result<void> check_for_nuls(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
  if (holds_nul(program)) return std::unexpected(std::string(nul_in_argument_text));
  for (const auto& arg : args)
    if (holds_nul(arg)) return std::unexpected(std::string(nul_in_argument_text));
  for (const auto& entry : options.extra_env)
    if (holds_nul(entry)) return std::unexpected(std::string(nul_in_argument_text));
  if (holds_nul(options.working_dir)) return std::unexpected(std::string(nul_in_path_text));
  return {};
}

// The program's path as the child will start it.
Result<std::string> resolve_program(const std::string& program, const std::string& working_dir) {
  auto resolved = find_program(program);
  if (!resolved) return resolved;
  // The child changes folder before it starts the program: a relative
  // program path means the one seen from our folder.
  if (resolved->front() != '/' && !working_dir.empty()) {
    char* here = ::getcwd(nullptr, 0);
    if (!here) return std::unexpected(last_system_error_text());
    *resolved = std::string(here) + "/" + *resolved;
    std::free(here);
  }
  return resolved;
}

// The pipes that capture the child's stdout and stderr.
struct OutputPipes {
  FileDescriptor out_read, out_write, err_read, err_write;
};

Result<void> open_output_pipes(OutputPipes& pipes) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(last_system_error_text());
  pipes.out_read.reset(out_pipe[0]);
  pipes.out_write.reset(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(last_system_error_text());
  pipes.err_read.reset(err_pipe[0]);
  pipes.err_write.reset(err_pipe[1]);
  // Our ends only: the child gets ordinary blocking pipes.
  ::fcntl(pipes.out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(pipes.err_read.get(), F_SETFL, O_NONBLOCK);
  return {};
}

// The child's argument list (argv[0] the program as given) and environment,
// with the pointer arrays that exec takes.
struct ChildTexts {
  ChildTexts(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env)
      : argv_texts(argument_texts(program, args)),
        env_texts(merged_environment(extra_env)),
        argv(pointers_to(argv_texts)),
        envp(pointers_to(env_texts)) {}
  ChildTexts(const ChildTexts&) = delete;
  ChildTexts& operator=(const ChildTexts&) = delete;

  static std::vector<std::string> argument_texts(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), args.begin(), args.end());
    return texts;
  }

  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// posix_spawn's part: the standard streams, the folder, a clean signal
// state, and the session or process group asked for.
void prepare_spawn(SpawnSetup& setup, const OutputPipes* pipes, const ProcessOptions& options) {
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&setup.actions, pipes->out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, pipes->err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Close-on-exec is the rule for our own descriptors; this also covers any a
  // library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());

  // The child starts with no blocked signals and default dispositions (we
  // ignore SIGPIPE; it must not).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (options.own_process_group && !options.new_session) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);
}

// Starts the child, under `watch` when it must end with the launcher;
// answers the pid to wait for. `pipes` is
// null when the output is discarded.
Result<pid_t> start_child(const std::string& resolved, ChildTexts& texts, const OutputPipes* pipes,
                          const ProcessOptions& options, ToolWatch& watch) {
  if (options.ends_with_launcher) {
    const ChildPlan plan{resolved.c_str(),
                         texts.argv.data(),
                         texts.envp.data(),
                         pipes ? pipes->out_write.get() : -1,
                         pipes ? pipes->err_write.get() : -1,
                         options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                         options.new_session};
    auto started = watch.start(plan);
    if (!started) return std::unexpected(system_error_text(started.error()));
    return *started;
  }
  SpawnSetup setup;
  prepare_spawn(setup, pipes, options);
  pid_t pid = 0;
  int rc =
      ::posix_spawn(&pid, resolved.c_str(), &setup.actions, &setup.attributes, texts.argv.data(), texts.envp.data());
  if (rc != 0) return std::unexpected(system_error_text(rc));
  return pid;
}

// Reads what the child writes (when captured) and waits for its end.
Result<ProcessResult> collect_child(pid_t pid, ToolWatch& watch, OutputPipes* pipes, const ProcessOptions& options) {
  ProcessResult result;
  int drain_error = 0;
  if (pipes) {
    pipes->out_write.reset();
    pipes->err_write.reset();
    drain_error =
        drain(pid, pipes->out_read.get(), pipes->err_read.get(), result.standard_output, result.standard_error);
    // Closing our ends lets a child still writing get EPIPE instead of hanging.
    pipes->out_read.reset();
    pipes->err_read.reset();
  }
  int wait_error = (!pipes && options.wait_limit) ? wait_bounded(pid, watch, *options.wait_limit, options.kill_at_limit,
                                                                 options.own_process_group, result)
                                                  : wait_for(pid, result);
  if (drain_error != 0) return std::unexpected(system_error_text(drain_error));
  if (wait_error != 0) return std::unexpected(system_error_text(wait_error));
  return result;
}

}  // namespace

Result<std::string> find_program_in(std::string_view name, std::string_view search_path) {
  if (holds_nul(name)) return std::unexpected(std::string(nul_in_argument_text));
  if (name.empty()) return std::unexpected(std::string(program_not_found_text));
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view folder = search_path.substr(start, end - start);
    // An empty or relative entry would search the current folder: never.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::unexpected(std::string(program_not_found_text));
}

Result<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  if (auto clean = check_for_nuls(program, args, options); !clean) return std::unexpected(clean.error());
  auto resolved = resolve_program(program, options.working_dir);
  if (!resolved) return std::unexpected(resolved.error());

  const bool capture = options.output == ChildOutput::capture;
  OutputPipes pipes;
  if (capture)
    if (auto opened = open_output_pipes(pipes); !opened) return std::unexpected(opened.error());

  ChildTexts texts(program, args, options.extra_env);
  // Ends after the child: collect_child waits for it, or hands the watch to
  // the thread that does.
  ToolWatch watch;
  auto started = start_child(*resolved, texts, capture ? &pipes : nullptr, options, watch);
  if (!started) return std::unexpected(started.error());
  return collect_child(*started, watch, capture ? &pipes : nullptr, options);
}

}  // namespace corvane::os

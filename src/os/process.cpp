#include "os/file_descriptor.hpp"
#include "core/result.hpp"
#include "os/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// its own so that it never stays a zombie.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit, bool kill_at_limit, bool whole_group,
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
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

// What the child gets, prepared before the fork: after it only
// async-signal-safe calls are made (other threads may hold the allocator's
// locks in the copy of our memory).
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdout_fd;            // -1: /dev/null
  int stderr_fd;            // -1: /dev/null
  const char* working_dir;  // null: ours
  bool new_session;
};

[[noreturn]] void report_and_exit(int report_fd, int errnum) {
  while (::write(report_fd, &errnum, sizeof errnum) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// In the new child: the standard streams, a clean signal state, the folder,
// then the program. Never returns.
[[noreturn]] void become_program(const ChildPlan& plan, int report_fd, pid_t supervisor) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (signal_number != SIGKILL && signal_number != SIGSTOP) ::sigaction(signal_number, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Also ends the program when its supervisor is killed. The kernel drops
  // this at the start of a program with file capabilities (ping); then the
  // supervisor's own watch is what ends it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(127);
  if (plan.new_session) ::setsid();
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) report_and_exit(report_fd, errno);
  for (auto [from, to] : {std::pair{plan.stdout_fd, 1}, std::pair{plan.stderr_fd, 2}}) {
    const int source = from >= 0 ? from : ::open("/dev/null", O_WRONLY);
    if (source < 0 || ::dup2(source, to) < 0) report_and_exit(report_fd, errno);
  }
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) report_and_exit(report_fd, errno);
  ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(report_fd, errno);
}

// Ends the way the program ended, so that our caller reads the program's
// own exit code or signal.
[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &defaults, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The supervisor: a copy of us that starts the program and waits for
// whichever ends first, the program or the launcher (its pidfd). When the
// launcher ends, however it ends (SIGKILL included, where no code of ours
// runs), the program is killed. A parent-death signal set in the program
// alone would not hold: the kernel drops it for programs with file
// capabilities, and it follows the thread that started the child, not the
// process.
[[noreturn]] void supervise(const ChildPlan& plan, int launcher_fd, int report_fd) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  const pid_t supervisor = ::getpid();
  const pid_t program = ::_Fork();
  if (program == 0) become_program(plan, report_fd, supervisor);
  if (program < 0) report_and_exit(report_fd, errno);
  int program_fd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  // Keep only the two pidfds: a copy of a pipe of ours held here would keep
  // another call waiting for its end.
  int keep[2] = {std::min(launcher_fd, program_fd), std::max(launcher_fd, program_fd)};
  if (keep[0] < 0) keep[0] = keep[1];
  if (keep[0] > 0) ::close_range(0, static_cast<unsigned>(keep[0]) - 1, 0);
  if (keep[1] > keep[0]) ::close_range(static_cast<unsigned>(keep[0]) + 1, static_cast<unsigned>(keep[1]) - 1, 0);
  ::close_range(static_cast<unsigned>(keep[1]) + 1, ~0U, 0);
  if (program_fd >= 0) {
    pollfd watched[2] = {{launcher_fd, POLLIN, 0}, {program_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (watched[1].revents != 0) break;
      if (watched[0].revents != 0) {
        ::kill(program, SIGKILL);
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  end_as(status);
}

// Starts the program under a supervisor (see `supervise`) and answers the
// supervisor's pid, whose end and status are the program's; or the errno of
// a start that failed.
std::expected<pid_t, int> spawn_supervised(const ChildPlan& plan) {
  FileDescriptor launcher(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (launcher.get() < 0) return std::unexpected(errno);
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  FileDescriptor report_read(report_pipe[0]);
  // Above the standard streams, which the program's set-up overwrites.
  FileDescriptor report_write(::fcntl(report_pipe[1], F_DUPFD_CLOEXEC, 3));
  ::close(report_pipe[1]);
  if (report_write.get() < 0) return std::unexpected(errno);

  const pid_t pid = ::_Fork();
  if (pid == 0) supervise(plan, launcher.get(), report_write.get());
  if (pid < 0) return std::unexpected(errno);
  report_write.reset();
  // The pipe ends without a word once the program runs (its copy closes at
  // the exec); an errno comes when the start failed.
  int errnum = 0;
  ssize_t got = 0;
  while ((got = ::read(report_read.get(), &errnum, sizeof errnum)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof errnum)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errnum);
  }
  return pid;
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

// Starts the child, under a supervisor when it must end with the launcher;
// answers the pid to wait for. `pipes` is null when the output is discarded.
Result<pid_t> start_child(const std::string& resolved, ChildTexts& texts, const OutputPipes* pipes,
                          const ProcessOptions& options) {
  if (options.ends_with_launcher) {
    const ChildPlan plan{resolved.c_str(),
                         texts.argv.data(),
                         texts.envp.data(),
                         pipes ? pipes->out_write.get() : -1,
                         pipes ? pipes->err_write.get() : -1,
                         options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
                         options.new_session};
    auto started = spawn_supervised(plan);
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
Result<ProcessResult> collect_child(pid_t pid, OutputPipes* pipes, const ProcessOptions& options) {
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
  int wait_error = (!pipes && options.wait_limit) ? wait_bounded(pid, *options.wait_limit, options.kill_at_limit,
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
  auto started = start_child(*resolved, texts, capture ? &pipes : nullptr, options);
  if (!started) return std::unexpected(started.error());
  return collect_child(*started, capture ? &pipes : nullptr, options);
}

}  // namespace corvane::os

// Child processes started with a literal argument list: no shell ever sees
// the arguments, stdin is /dev/null, and no descriptor of ours leaks into the
// child. Both output pipes are drained together, so a chatty child can never
// block on a full pipe while we wait for the other one.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::os {

enum class ChildOutput {
  // stdout and stderr are collected, read until both end or the child has
  // ended and all it wrote is read (a daemon it started may keep them open).
  capture,
  discard,  // both go to /dev/null
};

struct ProcessOptions {
  // Folder the child starts in; empty keeps ours.
  std::string working_dir;
  // "NAME=value" entries added to our environment; a name already present is replaced.
  std::vector<std::string> extra_env;
  ChildOutput output = ChildOutput::capture;
  // Only with ChildOutput::discard: how long to wait for the child. A child
  // still running then is left to run; it is reaped in the background.
  std::optional<std::chrono::milliseconds> wait_limit;
  // With wait_limit: a child still running then is killed (SIGKILL) and
  // reaped before the call returns, instead of being left to run.
  bool kill_at_limit = false;
  // The child leads a process group of its own; with kill_at_limit the whole
  // group is killed, what the child started on the way included.
  bool own_process_group = false;
  // Start the child in a session of its own (detached from our terminal and
  // process group), for programs that may outlive the call.
  bool new_session = false;
  // The child is ended (SIGKILL) when this process ends in any way, a kill
  // included: for tools whose work is of no use without us (7-Zip, ping).
  // Programs that must outlive the launcher (games) leave it off.
  bool ends_with_launcher = false;
};

struct ProcessResult {
  // Exit status when the child exited normally, else -1.
  int exit_code = -1;
  // The signal that ended the child, else 0.
  int signal = 0;
  // True when wait_limit passed before the child ended.
  bool still_running = false;
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return !still_running && signal == 0 && exit_code == 0; }
};

// Runs `program` with `args` (argv[1...]; argv[0] is the program as given).
// A program without a "/" is looked up with find_program. The error is a
// text: the system error text when the child cannot be started or its output
// cannot be read, or one of the fixed texts (a NUL in an argument or path,
// a program not found).
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// The first executable regular file named `name` in the folders of PATH.
// Empty and relative PATH entries are skipped, so the current folder is never
// searched. Error: "program not found".
Result<std::string> find_program(std::string_view name);

// The same search over an explicit PATH value (for tests and callers that
// carry their own search path).
Result<std::string> find_program_in(std::string_view name, std::string_view search_path);

}  // namespace corvane::os

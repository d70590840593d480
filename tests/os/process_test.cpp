#include "os/process.hpp"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace corvane::os {
namespace {

using test::TempDir;

// Splits printf's NUL-terminated output back into the arguments it received.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

ProcessOptions in_folder(std::string folder) {
  ProcessOptions options;
  options.working_dir = std::move(folder);
  return options;
}

ProcessOptions discarded_within(std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.output = ChildOutput::discard;
  options.wait_limit = limit;
  return options;
}

TEST(RunProcess, EveryArgumentArrivesLiterallyAndAlone) {
  const std::vector<std::string> odd = {"a b", "",        "\"quoted\"", "it's", "$(touch x) `id` ; | & *",
                                        "-x",  "ünï€ode", "line\nbreak"};
  std::vector<std::string> args = {"%s\\0"};
  args.insert(args.end(), odd.begin(), odd.end());
  auto result = run_process("printf", args);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(split_nul(result->standard_output), odd);
}

TEST(RunProcess, DrainsBothOutputsTogetherBeyondPipeCapacity) {
  // 1 MiB on each stream, interleaved: reading one pipe to its end first would deadlock.
  auto result = run_process(
      "sh",
      {"-c", "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; i=$((i+1)); done"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output.size(), 1u << 20);
  EXPECT_EQ(result->standard_error.size(), 1u << 20);
}

TEST(RunProcess, ADaemonHoldingTheOutputDoesNotHoldTheCall) {
  auto started = std::chrono::steady_clock::now();
  // The daemon outlives the call by far; the bound only has to tell the two apart.
  auto result = run_process("sh", {"-c", "sleep 60 & echo started; echo warned >&2"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(result->standard_output, "started\n");
  EXPECT_EQ(result->standard_error, "warned\n");
}

TEST(RunProcess, StandardInputIsEmpty) {
  auto result = run_process("cat", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->standard_output, "");
}

TEST(RunProcess, ReportsExitCodeAndSignal) {
  auto exited = run_process("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_code, 3);
  EXPECT_EQ(exited->signal, 0);
  EXPECT_FALSE(exited->succeeded());
  EXPECT_EQ(exited->standard_output, "out\n");
  EXPECT_EQ(exited->standard_error, "err\n");

  auto killed = run_process("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->succeeded());
}

TEST(RunProcess, StartFailuresGiveTheirTexts) {
  TempDir dir;
  test::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    ProcessOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"corvane-no-such-program", {}, {}, "program not found"},
      {dir.at("missing"), {}, {}, "No such file or directory (os error 2)"},
      {dir.at("not-executable"), {}, {}, "Permission denied (os error 13)"},
      {"true", {std::string("a\0b", 3)}, {}, "nul byte found in provided data"},
      {"true", {}, in_folder(dir.at("no-such-folder")), "No such file or directory (os error 2)"},
      {"true", {}, in_folder(std::string("x\0y", 3)), "strings passed to WinAPI cannot contain NULs"},
  };
  for (const auto& c : cases) {
    auto result = run_process(c.program, c.args, c.options);
    ASSERT_FALSE(result) << c.program;
    EXPECT_EQ(result.error(), c.error) << c.program;
  }
}

TEST(RunProcess, WorkingFolderAndExtraEnvironment) {
  TempDir dir;
  test::ScopedEnv kept("CORVANE_PROCESS_TEST_KEPT", "kept");
  test::ScopedEnv replaced("CORVANE_PROCESS_TEST_REPLACED", "old");
  ProcessOptions options = in_folder(dir.path().string());
  options.extra_env = {"CORVANE_PROCESS_TEST_REPLACED=new", "NEW=x y"};
  auto result =
      run_process("sh", {"-c", "pwd; echo $CORVANE_PROCESS_TEST_KEPT $CORVANE_PROCESS_TEST_REPLACED $NEW"}, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, std::filesystem::canonical(dir.path()).string() + "\nkept new x y\n");
}

TEST(RunProcess, RelativeProgramIsFoundFromOurFolderNotTheChilds) {
  TempDir dir;
  test::write_script(dir.path() / "tools" / "hello", "echo hello");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto result = run_process("tools/hello", {}, in_folder("elsewhere"));
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->standard_output, "hello\n");
}

TEST(RunProcess, NoDescriptorOfOursReachesTheChild) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  int high = ::dup2(leaky, 57);
  ASSERT_EQ(high, 57);
  auto result = run_process("sh", {"-c", "ls /proc/$$/fd"});
  ::close(leaky);
  ::close(high);
  ASSERT_TRUE(result) << result.error();
  // The shell itself holds 0, 1 and 2, plus whatever it opens to run ls (a pipe
  // is not needed: ls is its last command). None of ours is there.
  EXPECT_EQ(result->standard_output.find("57"), std::string::npos) << result->standard_output;
  EXPECT_EQ(result->standard_output, "0\n1\n2\n") << result->standard_output;
}

TEST(RunProcess, BoundedWaitLeavesALongChildRunning) {
  TempDir dir;
  auto started = std::chrono::steady_clock::now();
  auto result =
      run_process("sh", {"-c", "sleep 60; touch " + dir.at("done")}, discarded_within(std::chrono::milliseconds(200)));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->still_running);
  EXPECT_FALSE(result->succeeded());
  EXPECT_LT(took, std::chrono::seconds(30));

  // A bound far above what a loaded machine needs to start and end a shell.
  auto quick = run_process("sh", {"-c", "exit 4"}, discarded_within(std::chrono::seconds(60)));
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->still_running);
  EXPECT_EQ(quick->exit_code, 4);
}

ProcessOptions ending_with_launcher(ProcessOptions options = {}) {
  options.ends_with_launcher = true;
  return options;
}

// A tool that must not outlive us is still an ordinary child to its caller:
// the same streams, exit codes, signals and start failures.
TEST(RunProcess, AToolEndingWithTheLauncherRunsAsAnyChild) {
  auto exited = run_process("sh", {"-c", "cat; echo out; echo err >&2; exit 3"}, ending_with_launcher());
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->exit_code, 3);
  EXPECT_EQ(exited->standard_output, "out\n");
  EXPECT_EQ(exited->standard_error, "err\n");

  auto killed = run_process("sh", {"-c", "kill -TERM $$"}, ending_with_launcher());
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->signal, SIGTERM);

  TempDir dir;
  auto in_dir = run_process("pwd", {}, ending_with_launcher(in_folder(dir.path().string())));
  ASSERT_TRUE(in_dir) << in_dir.error();
  EXPECT_EQ(in_dir->standard_output, std::filesystem::canonical(dir.path()).string() + "\n");

  auto discarded =
      run_process("sh", {"-c", "echo lost; exit 5"}, ending_with_launcher(discarded_within(std::chrono::seconds(60))));
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_EQ(discarded->exit_code, 5);
  EXPECT_EQ(discarded->standard_output, "");

  int high = ::dup2(::open("/dev/null", O_RDONLY), 57);
  auto descriptors = run_process("sh", {"-c", "ls /proc/$$/fd"}, ending_with_launcher());
  ::close(high);
  ASSERT_TRUE(descriptors) << descriptors.error();
  EXPECT_EQ(descriptors->standard_output, "0\n1\n2\n");

  test::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  const std::pair<std::string, ProcessOptions> failures[] = {
      {dir.at("missing"), ending_with_launcher()},
      {dir.at("not-executable"), ending_with_launcher()},
      {"true", ending_with_launcher(in_folder(dir.at("no-such-folder")))},
  };
  const std::string texts[] = {"No such file or directory (os error 2)", "Permission denied (os error 13)",
                               "No such file or directory (os error 2)"};
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    auto result = run_process(failures[i].first, {}, failures[i].second);
    ASSERT_FALSE(result) << failures[i].first;
    EXPECT_EQ(result.error(), texts[i]) << failures[i].first;
  }
}

// The processes whose parent is us.
std::vector<pid_t> our_children() {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// Starting a tool that must end with us copies nothing of ours, however large
// we are: the tool is our own child, and any process of our program that
// stands beside it (not a program it started) shares our memory.
TEST(RunProcess, AToolEndingWithTheLauncherIsOurChildAndCopiesNothingOfUs) {
  TempDir dir;
  const std::string started = dir.at("started");
  std::thread worker([&] {
    (void)run_process("sh",
                      {"-c", "echo $PPID $$ > " + started + ".new && mv " + started + ".new " + started +
                                 " && exec sleep 600"},
                      ending_with_launcher());
  });
  // The tool's pids appear once it runs; only a hang ends this wait.
  pid_t parent = 0, tool = 0;
  for (int tries = 0; tries < 120000 && tool == 0; ++tries) {
    std::ifstream file(started);
    if (!(file >> parent >> tool)) {
      tool = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_GT(tool, 0) << "the tool never started";
  EXPECT_EQ(parent, ::getpid());
  const auto ours = std::filesystem::read_symlink("/proc/self/exe");
  for (const pid_t child : our_children()) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", unreadable) != ours) continue;
    EXPECT_EQ(::syscall(SYS_kcmp, ::getpid(), child, KCMP_VM, 0, 0), 0)
        << "process " << child << " holds a copy of our memory";
  }
  ::kill(tool, SIGKILL);
  worker.join();
}

// Waits (only a hang ends it) until the process `pid` has ended.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, 120000);
  ::close(fd);
  return ready == 1;
}

// A stand-in launcher (a child of the test) starts a long tool from a worker
// thread, as commands do, and is then killed: no code of it runs at its end.
// The tool that ends with the launcher is gone; a program started without it
// (a game) runs on.
TEST(RunProcess, AToolEndsWhenTheLauncherIsKilledAGameRunsOn) {
  for (const bool ends_with_launcher : {true, false}) {
    TempDir dir;
    const std::string started = dir.at("started");
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
      std::thread worker([&] {
        ProcessOptions options;
        options.ends_with_launcher = ends_with_launcher;
        (void)run_process("sh",
                          {"-c",
                           "echo $$ > " + started + ".new && mv " + started + ".new " + started + " && exec sleep 600"},
                          options);
      });
      worker.join();
      ::_exit(0);
    }
    // The tool's pid appears once it runs; only a hang ends this wait.
    pid_t tool = 0;
    for (int tries = 0; tries < 120000 && tool == 0; ++tries) {
      std::ifstream file(started);
      if (!(file >> tool)) {
        tool = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_GT(tool, 0) << "the tool never started";
    ::kill(launcher, SIGKILL);
    int status = 0;
    ::waitpid(launcher, &status, 0);
    if (ends_with_launcher) {
      EXPECT_TRUE(ends(tool)) << "the tool outlived the launcher";
    } else {
      EXPECT_EQ(::kill(tool, 0), 0) << "the game ended with the launcher";
      ::kill(tool, SIGKILL);
    }
  }
}

TEST(FindProgram, SkipsEmptyAndRelativeEntries) {
  TempDir dir;
  test::write_script(dir.path() / "bin" / "tool", "exit 0");
  test::write_script(dir.path() / "bin2" / "tool", "exit 0");
  test::write_file(dir.path() / "plain" / "tool", "not executable");
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string bin = dir.at("bin"), bin2 = dir.at("bin2");

  // Relative entries are tried from inside the folder that holds a "tool".
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "bin");
  struct Case {
    std::string search_path;
    std::string expected;  // empty: not found
  } const cases[] = {
      {"", ""},
      {":", ""},
      {".", ""},
      {"::.:bin:../bin", ""},
      {":" + bin, bin + "/tool"},
      {"." + std::string(":") + bin2, bin2 + "/tool"},
      {bin2 + ":" + bin, bin2 + "/tool"},
      {dir.at("plain") + ":" + bin, bin + "/tool"},
      {dir.at("sub") + "/:" + bin, bin + "/tool"},
      {bin + "/", bin + "/tool"},
  };
  for (const auto& c : cases) {
    auto found = find_program_in("tool", c.search_path);
    if (c.expected.empty()) {
      ASSERT_FALSE(found) << c.search_path;
      EXPECT_EQ(found.error(), "program not found");
    } else {
      ASSERT_TRUE(found) << c.search_path;
      EXPECT_EQ(*found, c.expected) << c.search_path;
    }
  }
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace corvane::os

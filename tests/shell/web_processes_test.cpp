#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/web_processes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// A child running `program` as a long sleep; ended and reaped at the end.
class SleepingChild {
 public:
  explicit SleepingChild(const std::string& program) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SleepingChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(WebProcesses, OnlyTheWebViewsHelpersAreCountedAmongTheChildren) {
  test::TempDir dir;
  // Stand-ins: a web helper by its program's name, and an opener that runs on.
  const std::string helper = dir.at("WebKitWebProcess");
  const std::string opener = dir.at("xdg-open");
  fs::copy_file("/bin/sleep", helper);
  fs::copy_file("/bin/sleep", opener);
  fs::permissions(helper, fs::perms::owner_all);
  fs::permissions(opener, fs::perms::owner_all);

  SleepingChild opened(opener);
  ASSERT_GT(opened.pid(), 0);
  {
    SleepingChild web(helper);
    ASSERT_GT(web.pid(), 0);
    // The child shows its program once exec has happened.
    std::vector<pid_t> found;
    for (int tries = 0; tries < 6000 && found.empty(); ++tries) {
      found = web_helper_children();
      if (found.empty()) ::usleep(10'000);
    }
    EXPECT_EQ(found, std::vector<pid_t>{web.pid()});
  }
  // With only the opener left there is nothing to wait for.
  EXPECT_EQ(web_helper_children(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace corvane::shell

#include "shell/web_processes.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::shell {

std::vector<pid_t> web_helper_children() {
  namespace fs = std::filesystem;
  std::vector<pid_t> helpers;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      // An ended child (not reaped yet) has no program left to read.
      const auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && program.filename().string().starts_with("WebKit")) helpers.push_back(pid);
    }
  }
  return helpers;
}

}  // namespace corvane::shell

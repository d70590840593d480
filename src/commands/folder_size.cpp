// get_folder_size: the sizes of everything below a folder. Links count with
// their own size and are never followed; other file systems are not entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "commands/package_commands.hpp"
#include "os/error_texts.hpp"
#include "os/system_error.hpp"

namespace corvane::commands {

namespace {

struct OpenFolder {
  DIR* listing;
  dev_t device;
};

// Walks with an explicit stack of open folders, each opened relative to its
// parent: no recursion limit and no path length limit.
class Walk {
 public:
  ~Walk() {
    for (auto& folder : stack_) ::closedir(folder.listing);
  }

  // Opens `name` under `parent_fd` (or a path when parent_fd is AT_FDCWD).
  // A folder that vanished meanwhile counts 0 and is not an error.
  std::expected<void, int> enter(int parent_fd, const char* name, dev_t device, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = ::openat(parent_fd, name, flags);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return std::unexpected(errno);
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    stack_.push_back({listing, device});
    return {};
  }

  std::expected<std::uint64_t, int> run() {
    std::uint64_t total = 0;
    while (!stack_.empty()) {
      OpenFolder current = stack_.back();
      errno = 0;
      dirent* entry = ::readdir(current.listing);
      if (!entry) {
        if (errno != 0) return std::unexpected(errno);
        ::closedir(current.listing);
        stack_.pop_back();
        continue;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      int folder_fd = ::dirfd(current.listing);
      struct stat info {};
      if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while we walk
        return std::unexpected(errno);
      }
      if (S_ISDIR(info.st_mode)) {
        // A mount point: what lies beyond belongs to another file system.
        if (info.st_dev != current.device) continue;
        if (auto entered = enter(folder_fd, name, info.st_dev, false); !entered)
          return std::unexpected(entered.error());
      } else {
        total += static_cast<std::uint64_t>(info.st_size);
      }
    }
    return total;
  }

 private:
  std::vector<OpenFolder> stack_;
};

}  // namespace

CommandResult<std::uint64_t> get_folder_size(const GetFolderSizeArgs& args) {
  const std::string& path = args.path;
  if (os::holds_nul(path)) return 0;
  // The start path is followed: a link to a folder measures that folder.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 0;
  Walk walk;
  if (auto entered = walk.enter(AT_FDCWD, path.c_str(), info.st_dev, true); !entered)
    return std::unexpected(os::system_error_text(entered.error()));
  auto total = walk.run();
  if (!total) return std::unexpected(os::system_error_text(total.error()));
  return *total;
}

}  // namespace corvane::commands

#include "os/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/system_error.hpp"

namespace corvane::os {

namespace fs = std::filesystem;

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("the folder " + folder.string() + " cannot be created: " + last_system_error_text());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or not a folder: left for the caller's checks to refuse.
    if (errno == ELOOP || errno == ENOTDIR) return {};
    return std::unexpected("the folder " + folder.string() + " cannot be read: " + last_system_error_text());
  }
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0)
    failure = errno;
  else if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    failure = errno;
  ::close(fd);
  if (failure != 0)
    return std::unexpected("the folder " + folder.string() + " cannot be made private: " + system_error_text(failure));
  return {};
}

}  // namespace corvane::os

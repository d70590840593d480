#include "os/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "os/file_descriptor.hpp"

namespace corvane::os {

int hold_as_in_use(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {

// True when no one holds the entry: we got the hold ourselves (kept until
// the descriptor closes, after the removal), and the name still names what
// we hold, not a file that its writer renamed into place meanwhile.
bool unheld(int folder_fd, const std::string& name, FileDescriptor& held) {
  const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP;  // a link: never anyone's temporary in use
  held.reset(fd);
  if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat holding {
  }, named{};
  return ::fstat(held.get(), &holding) == 0 && ::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         holding.st_dev == named.st_dev && holding.st_ino == named.st_ino;
}

}  // namespace

bool is_generated_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view alphabet,
                       std::string_view suffix) {
  if (name.size() != prefix.size() + length + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  for (char c : name.substr(prefix.size(), length))
    if (alphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool is_unpack_staging_name(std::string_view name) {
  return is_generated_name(name, ".corvane-unpack-", 6,
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "");
}

void remove_leftovers(const std::string& folder, const std::function<bool(std::string_view name)>& is_ours) {
  FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return;
  std::vector<std::string> names;
  {
    FileDescriptor copy(::dup(folder_fd.get()));
    if (copy.get() < 0) return;
    DIR* listing = ::fdopendir(copy.get());
    if (!listing) return;
    (void)copy.release();  // the listing owns it now and closes it
    while (const dirent* entry = ::readdir(listing)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != ".." && is_ours(name)) names.emplace_back(name);
    }
    ::closedir(listing);
  }
  for (const auto& name : names) {
    FileDescriptor held;
    if (!unheld(folder_fd.get(), name, held)) continue;
    struct stat info {};
    if (::fstatat(folder_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(folder) / name, ignored);
    } else {
      ::unlinkat(folder_fd.get(), name.c_str(), 0);
    }
  }
}

}  // namespace corvane::os

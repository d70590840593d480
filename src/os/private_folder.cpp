#include "os/private_folder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "os/system_error.hpp"

namespace corvane::os {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> user_name(uid_t uid, gid_t* primary_group = nullptr) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (primary_group) *primary_group = found->pw_gid;
  return std::string(found->pw_name);
}

// Whether an account other than `owner` has `gid` as its primary group: it is
// in that group without being listed as a member. The account list is read
// under a lock, as the system keeps one reading position per process.
bool others_have_primary_group(gid_t gid, uid_t owner) {
  static std::mutex reading;
  const std::lock_guard lock(reading);
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  bool others = false;
  ::setpwent();
  while (!others && ::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found)
    others = found->pw_gid == gid && found->pw_uid != owner;
  ::endpwent();
  return others;
}

// The owner's own private group: named as the owner, their primary group, and
// nobody else in it (no other member listed, no other account's primary group).
bool is_private_group_of(gid_t gid, uid_t owner, std::string& group_name) {
  std::vector<char> buffer(65536);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    group_name = std::to_string(gid);
    return false;
  }
  group_name = found->gr_name;
  gid_t primary = 0;
  const auto owner_name = user_name(owner, &primary);
  if (!owner_name || primary != gid || group_name != *owner_name) return false;
  for (char** member = found->gr_mem; member && *member; ++member)
    if (*owner_name != *member) return false;
  return !others_have_primary_group(gid, owner);
}

}  // namespace

Result<void> make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_system_error_text());
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or not a folder: left for the caller's checks to refuse.
    if (errno == ELOOP || errno == ENOTDIR) return {};
    return std::unexpected(last_system_error_text());
  }
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0 ||
      (info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0))
    failure = errno;
  ::close(fd);
  if (failure != 0) return std::unexpected(system_error_text(failure));
  return {};
}

Result<void> make_missing_folders_private(const fs::path& folder) {
  fs::path made;
  for (const auto& piece : folder) {
    made /= piece;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_system_error_text());
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(system_error_text(ENOTDIR));
  return {};
}

std::optional<std::string> folder_refusal(const fs::path& folder, const struct stat& info, uid_t user) {
  const std::string path = folder.string();
  if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
  if (info.st_uid != user && info.st_uid != 0) {
    const auto owner = user_name(info.st_uid);
    return path + " belongs to another user (" + owner.value_or(std::to_string(info.st_uid)) +
           "); use a folder of yours";
  }
  // Sticky: others may add names but not rename or remove ours.
  if ((info.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((info.st_mode & S_IWOTH) != 0)
    return path + " is writable by other users; remove their write access (chmod o-w " + path + ")";
  std::string group;
  if ((info.st_mode & S_IWGRP) != 0 && !is_private_group_of(info.st_gid, info.st_uid, group))
    return path + " is writable by the group " + group +
           ", which other users may belong to; remove its write access (chmod g-w " + path + ")";
  return std::nullopt;
}

Result<fs::path> check_folder_chain(const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return std::unexpected("the folder " + folder.string() + " cannot be read: " + system_error_text(ec));
  fs::path current;
  for (const auto& piece : resolved) {
    current /= piece;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0)
      return std::unexpected("the folder " + current.string() + " cannot be read: " + last_system_error_text());
    if (auto refused = folder_refusal(current, info, ::geteuid())) return std::unexpected(*refused);
  }
  return resolved;
}

}  // namespace corvane::os

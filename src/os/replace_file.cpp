#include "os/replace_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "os/error_texts.hpp"
#include "os/leftovers.hpp"
#include "os/system_error.hpp"

namespace corvane::os {
namespace {

constexpr std::string_view temporary_prefix = ".corvane-";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::string_view temporary_alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t temporary_length = 12;
constexpr int name_attempts = 32;

std::string random_part() {
  unsigned char random[temporary_length];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // Without the system's randomness, the process, a counter and the clock
  // still differ between writers; O_EXCL settles any collision.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t fallback = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string part;
  for (std::size_t i = 0; i < temporary_length; ++i) {
    const unsigned value = i < filled ? random[i] : static_cast<unsigned>((fallback >>= 3) + i);
    part += temporary_alphabet[value % temporary_alphabet.size()];
  }
  return part;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, bytes, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return write_stored_nothing;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

std::string write_failure_text(int result) {
  return result == write_stored_nothing ? std::string(write_zero_text) : system_error_text(result);
}

bool is_replacement_temporary(std::string_view name) {
  return is_generated_name(name, temporary_prefix, temporary_length, temporary_alphabet, temporary_suffix);
}

int end_of_links(const std::string& path, std::string& end) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      end = at.string();
      return 0;
    }
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return ec.value();
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return ELOOP;
}

FileReplacement::FileReplacement(const std::string& path) {
  if (holds_nul(path)) {
    error_ = EINVAL;
    return;
  }
  error_ = end_of_links(path, target_);
  if (error_ != 0) return;
  struct stat old {};
  replaces_ = ::stat(target_.c_str(), &old) == 0;
  if (replaces_ && S_ISDIR(old.st_mode)) {
    error_ = EISDIR;
    return;
  }
  folder_ = folder_of(target_);
  // A temporary that a killed run left can be as large as the file.
  remove_leftovers(folder_, is_replacement_temporary);

  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    const std::string name = (folder_ == "/" ? "" : folder_) + '/' + std::string(temporary_prefix) + random_part() +
                             std::string(temporary_suffix);
    FileDescriptor made(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (made.get() < 0) {
      if (errno == EEXIST) continue;
      error_ = errno;
      return;
    }
    // Between the create and the hold another writer's clean-up may have
    // taken the new file for a leftover: it holds it now (and removes it),
    // or has removed it already. Either way that name is lost; take another.
    // Once held and still named, the temporary is safe from every clean-up.
    if (hold_as_in_use(made.get()) == EWOULDBLOCK) continue;
    struct stat made_info {};
    if (::fstat(made.get(), &made_info) != 0) {
      error_ = errno;
      ::unlink(name.c_str());
      return;
    }
    if (made_info.st_nlink == 0) continue;
    temporary_ = name;
    file_.reset(made.release());
    break;
  }
  if (temporary_.empty()) {
    error_ = EEXIST;
    return;
  }
  if (replaces_) {
    if (::fchmod(file_.get(), old.st_mode & 07777) != 0) {
      error_ = errno;
      return;
    }
    if (::geteuid() == 0) (void)::fchown(file_.get(), old.st_uid, old.st_gid);
  }
}

FileReplacement::~FileReplacement() {
  // Removed while still held, so no clean-up sees it unheld first.
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

int FileReplacement::commit() {
  if (error_ != 0) return error_;
  if (committed_ || file_.get() < 0) return EINVAL;
  auto give_up = [this](int errnum) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    file_.reset();
    error_ = errnum;
    return errnum;
  };
  if (::fsync(file_.get()) != 0) return give_up(errno);
  // Renamed while still held: until the rename the temporary is a name that
  // clean-ups look at.
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return give_up(errno);
  committed_ = true;
  // The contents are on the disk already (fsync); a close can tell nothing new.
  file_.reset();
  // The rename itself is on disk only once the folder is.
  FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return 0;
}

int replace_file(const std::string& path, std::string_view bytes) {
  FileReplacement replacement(path);
  if (replacement.error() != 0) return replacement.error();
  if (const int written = write_all(replacement.fd(), bytes); written != 0) return written;
  return replacement.commit();
}

}  // namespace corvane::os

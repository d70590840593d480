/*
 * Carries out the page's file operations with POSIX calls and std::filesystem. The fs_ functions
 * at the end unwrap the call and pass its arguments to a worker function, which checks them
 * through path_arg and similar helpers before it touches the disk. Results are JSON values, with
 * null for operations that only act, and system failures become texts that name the action and the
 * path. No state is kept between calls. Writing and removing have the most rules: write_file
 * chooses between replacing and writing in place, and remove_path first asks
 * holds_protected_folder.
 */
#include "shell/services/fs_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "os/error_texts.hpp"
#include "os/file_descriptor.hpp"
#include "os/replace_file.hpp"
#include "os/system_error.hpp"

namespace corvane::shell {
namespace fs = std::filesystem;
using nlohmann::json;
using os::system_error_text;

namespace {

// Taking errno by value captures it at the call, before the string building here could change it.
std::string failed(std::string_view action, std::string_view path, int errnum) {
  return "failed to " + std::string(action) + " '" + std::string(path) + "': " + system_error_text(errnum);
}
std::string failed(std::string_view action, std::string_view path, const std::error_code& ec) {
  return "failed to " + std::string(action) + " '" + std::string(path) + "': " + system_error_text(ec);
}

// The NUL check comes first because the system calls take C strings: a path with a NUL inside
// would be cut there, and the call would act on a different, shorter path. An empty path is
// reported as not absolute.
Result<std::string> path_arg(const ArgumentReader& in, const char* name) {
  auto path = in.string(name);
  if (!path) return path;
  if (os::holds_nul(*path)) return std::unexpected(std::string(os::nul_in_path_text));
  if (path->empty() || path->front() != '/') return std::unexpected("path is not absolute: " + *path);
  return path;
}

// The bytes to write: a text is written as its UTF-8, a list as byte values.
Result<std::string> data_arg(const ArgumentReader& in) {
  auto data = in.value("data");
  if (!data) return std::unexpected(data.error());
  const json& given = **data;
  if (given.is_string()) return given.get<std::string>();
  if (!given.is_array()) return std::unexpected(in.type_error("data", given, "a string or a sequence of bytes"));
  std::string bytes;
  bytes.reserve(given.size());
  for (const auto& item : given) {
    // A number written as 3.0 is a float to the JSON library and is refused here as a wrong type,
    // while 256 passes this test and fails the range check below.
    if (!item.is_number_integer()) return std::unexpected(in.type_error("data", item, "a byte"));
    if (item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
      return std::unexpected(in.value_error("data", item, "a byte"));
    bytes += static_cast<char>(item.get<std::int64_t>());
  }
  return bytes;
}

Answer exists(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) return true;
  // Only these two errors mean that nothing is there; ENOTDIR arises when a parent in the path is
  // a file. Others, such as a denied parent folder, are reported, since the answer is unknown
  // then. As stat follows links, a link whose target is missing gives false.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(failed("check", *path, errno));
}

Answer stat_path(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  struct stat link {};
  // lstat describes the link itself, which is the only way to learn that the path is one. The
  // second stat below then replaces the other fields, so a link to a folder reports both
  // isDirectory and isSymlink as true. A link with a missing target is an error here, although
  // exists answers false for it.
  if (::lstat(path->c_str(), &link) != 0) return std::unexpected(failed("read metadata of", *path, errno));
  struct stat info = link;
  // Metadata of the target for links, as callers mean the file they name.
  if (S_ISLNK(link.st_mode) && ::stat(path->c_str(), &info) != 0)
    return std::unexpected(failed("read metadata of", *path, errno));
  // mtime is in milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250.
  return json{{"size", static_cast<std::uint64_t>(info.st_size)},
              {"isFile", S_ISREG(info.st_mode)},
              {"isDirectory", S_ISDIR(info.st_mode)},
              {"isSymlink", S_ISLNK(link.st_mode)},
              {"mtime", static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000},
              {"dev", static_cast<std::uint64_t>(info.st_dev)}};
}

Answer read_dir(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::directory_iterator it(*path, ec);
  if (ec) return std::unexpected(failed("read folder", *path, ec));
  json entries = json::array();
  // When increment fails it sets ec and turns the iterator into the end iterator, so the loop
  // stops as if the folder were finished. The check after the loop tells the two cases apart;
  // without it a partial listing would pass as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Links are reported as links, never as what they point at.
    auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(failed("read folder", *path, ec));
    // Names on Linux are plain bytes. One that is not UTF-8 is shown with replacement characters,
    // so the reported name no longer opens that entry.
    entries.push_back({{"name", valid_utf8(it->path().filename().string())},
                       {"isDirectory", fs::is_directory(status)},
                       {"isFile", fs::is_regular_file(status)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (ec) return std::unexpected(failed("read folder", *path, ec));
  return entries;
}

Answer read_text_file(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failed("open file", *path, errno));
  std::string bytes;
  char buffer[65536];
  // Reads until end of file instead of relying on the reported size, which is zero for files such
  // as those in /proc and can change during the read.
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int errnum = errno;
      ::close(fd);
      return std::unexpected(failed("read file", *path, errnum));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return valid_utf8(bytes);
}

Answer make_dir(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  auto recursive = in.boolean_or("recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  // The two branches differ for a folder that already exists: create_directories accepts it, while
  // mkdir fails with EEXIST. mkdir also fails when the parent is missing.
  if (*recursive) {
    std::error_code ec;
    fs::create_directories(*path, ec);
    if (ec) return std::unexpected(failed("create folder", *path, ec));
  } else if (::mkdir(path->c_str(), 0777) != 0) {
    return std::unexpected(failed("create folder", *path, errno));
  }
  return nullptr;
}

// The plain write: used where a replacement by rename would undo what the
// user set up (a device or a pipe at the path), or where the folder takes no
// new file.
Answer write_in_place(const std::string& shown, const std::string& target, std::string_view data) {
  os::FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(failed("create file", shown, errno));
  int result = os::write_all(file.get(), data);
  if (result == 0 && ::fsync(file.get()) != 0) result = errno;
  // Closing can report a write error of its own, but it counts only when nothing failed before, so
  // the first cause is the one reported.
  if (file.release_and_close() != 0 && result == 0) result = errno;
  if (result != 0) return std::unexpected("failed to write file '" + shown + "': " + os::write_failure_text(result));
  return nullptr;
}

// The file is replaced whole or not at all (os::FileReplacement), so a crash
// or a full disk while saving (settings, paths.ini) leaves the old content in
// place instead of an empty file. A link is written through (its target is
// replaced, or made when missing); a file of several names is replaced under
// this name only. What is not a plain file (a device, a pipe), and a file in
// a folder that takes no new file but lets the file itself be written, are
// written in place.
Answer write_file(const ArgumentReader& in) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  auto data = data_arg(in);
  if (!data) return std::unexpected(data.error());

  std::string target;
  // Links are followed before anything is written, because a rename onto the link itself would
  // replace the link and leave its target untouched. Errors still name the path the page gave.
  if (int errnum = os::end_of_links(*path, target); errnum != 0)
    return std::unexpected(failed("create file", *path, errnum));
  struct stat old {};
  const bool replaces = ::stat(target.c_str(), &old) == 0;
  if (replaces && S_ISDIR(old.st_mode)) return std::unexpected(failed("create file", *path, EISDIR));
  // A file the user may not write stays as it is, though the folder would
  // let us rename over it.
  if (replaces && ::access(target.c_str(), W_OK) != 0) return std::unexpected(failed("create file", *path, errno));
  if (replaces && !S_ISREG(old.st_mode)) return write_in_place(*path, target, *data);

  os::FileReplacement replacement(target);
  if (const int errnum = replacement.error(); errnum != 0) {
    // The file itself passed the W_OK check above, so a refusal here points at its folder. Other
    // errors, such as a full disk, are returned instead: falling back would truncate the old
    // content first.
    if (replaces && (errnum == EACCES || errnum == EPERM || errnum == EROFS))
      return write_in_place(*path, target, *data);
    return std::unexpected(failed("create file", *path, errnum));
  }
  int result = os::write_all(replacement.fd(), *data);
  // The commit runs only after all bytes were written, so an incomplete file does not take the
  // target's name.
  if (result == 0) result = replacement.commit();
  if (result != 0) return std::unexpected("failed to write file '" + *path + "': " + os::write_failure_text(result));
  return nullptr;
}

Answer copy_file(const ArgumentReader& in) {
  auto from = path_arg(in, "from");
  if (!from) return std::unexpected(from.error());
  auto to = path_arg(in, "to");
  if (!to) return std::unexpected(to.error());
  std::error_code ec;
  // An existing file at the destination is overwritten. Copying a file onto itself is an error.
  fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("failed to copy '" + *from + "' to '" + *to + "': " + system_error_text(ec));
  return nullptr;
}

Answer rename_path(const ArgumentReader& in) {
  auto from = path_arg(in, "from");
  if (!from) return std::unexpected(from.error());
  auto to = path_arg(in, "to");
  if (!to) return std::unexpected(to.error());
  // rename replaces an existing destination file in one step. It cannot cross file systems, where
  // it fails with EXDEV, and there is no fallback to copying.
  if (::rename(from->c_str(), to->c_str()) != 0)
    return std::unexpected("failed to rename '" + *from + "' to '" + *to + "': " + system_error_text(errno));
  return nullptr;
}

// The path with links and "." / ".." resolved, without a trailing separator.
std::optional<fs::path> resolved(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and keeps the missing
  // rest, so a path that does not exist still gets an answer.
  fs::path out = fs::weakly_canonical(path, ec).lexically_normal();
  if (ec) return std::nullopt;
  // "/a/b/" ends in an empty component, which would upset the comparison in
  // holds_protected_folder, so it becomes "/a/b". The root has no relative path and stays "/".
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// True when removing `path` would remove one of the protected folders.
bool holds_protected_folder(const std::string& path, const KnownFolders& folders) {
  const auto target = resolved(path);
  // A path that cannot be resolved counts as protected, so doubt ends in a refusal.
  if (!target || *target == target->root_path()) return true;
  std::vector<std::string> guarded{folders.local_data, folders.documents, folders.user_documents};
  guarded.insert(guarded.end(), folders.drive_roots.begin(), folders.drive_roots.end());
  if (const char* home = std::getenv("HOME"); home && *home) guarded.emplace_back(home);
  for (const auto& folder : guarded) {
    const auto kept = folder.empty() ? std::nullopt : resolved(folder);
    if (!kept) continue;
    // `target` is the folder itself or one of its ancestors.
    auto [end, _] = std::mismatch(target->begin(), target->end(), kept->begin(), kept->end());
    if (end == target->end()) return true;
  }
  return false;
}

Answer remove_path(const ArgumentReader& in, const KnownFolders& folders) {
  auto path = path_arg(in, "path");
  if (!path) return std::unexpected(path.error());
  // Comes before any look at the disk entry and applies with or without "recursive". Because the
  // guard resolves links, a link that leads to a protected folder is refused too, although
  // removing it would only unlink the link.
  if (holds_protected_folder(*path, folders))
    return std::unexpected("refusing to remove '" + *path +
                           "': it is or holds the root, home, documents or local-data folder");
  auto recursive = in.boolean_or("recursive", false);
  if (!recursive) return std::unexpected(recursive.error());
  struct stat info {};
  // lstat keeps a link to a folder out of the directory branch, so it is unlinked and the folder
  // stays.
  if (::lstat(path->c_str(), &info) != 0) return std::unexpected(failed("remove", *path, errno));
  if (S_ISDIR(info.st_mode)) {
    if (*recursive) {
      // remove_all unlinks links inside the tree instead of descending into them.
      std::error_code ec;
      fs::remove_all(*path, ec);
      // A failure part way leaves the tree partly removed; nothing is restored.
      if (ec) return std::unexpected(failed("remove", *path, ec));
    } else if (::rmdir(path->c_str()) != 0) {
      return std::unexpected(failed("remove", *path, errno));
    }
  } else if (::unlink(path->c_str()) != 0) {
    return std::unexpected(failed("remove", *path, errno));
  }
  return nullptr;
}

}  // namespace

// Copies well-formed sequences whole and replaces a bad byte by U+FFFD, then moves on by that
// single byte. In E2 82 41 the first two bytes are each replaced and the "A" survives.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte's high bits give the sequence length. Zero marks a byte that cannot start a
    // sequence, such as a stray continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = length > 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && length > 1) {
      // The mask keeps the lead byte's payload bits. For C3 A9 the length is 2, C3 & 1F is 3, and
      // (3 << 6) | 29 gives E9, the letter é.
      std::uint32_t code = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (s[i + k] & 0x3F);
      static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      // Refuses overlong forms, surrogates and values beyond Unicode's range. C0 80 decodes to 0,
      // below the two-byte minimum of 0x80, and so fails.
      ok = code >= minimum[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Answer fs_exists(const OperationCall& call) { return exists(call.arguments()); }
Answer fs_stat(const OperationCall& call) { return stat_path(call.arguments()); }
Answer fs_read_dir(const OperationCall& call) { return read_dir(call.arguments()); }
Answer fs_read_text_file(const OperationCall& call) { return read_text_file(call.arguments()); }
Answer fs_mkdir(const OperationCall& call) { return make_dir(call.arguments()); }
Answer fs_write_file(const OperationCall& call) { return write_file(call.arguments()); }
Answer fs_copy_file(const OperationCall& call) { return copy_file(call.arguments()); }
Answer fs_rename(const OperationCall& call) { return rename_path(call.arguments()); }
// Removal also needs the known folders, which feed the protected-folder check.
Answer fs_remove(const OperationCall& call) { return remove_path(call.arguments(), call.folders); }

}  // namespace corvane::shell

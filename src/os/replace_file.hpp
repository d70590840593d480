// Replacing a file whole: the new contents go to a temporary file of ours in
// the same folder, reach the disk, and are renamed over the file, so that a
// crash, a kill or a full disk leaves either the old file or the new one,
// never a mix. Every writer that replaces a file goes through here.
//
// Links: a symbolic link on the path is followed, hop by hop, to the file it
// leads to, which is replaced (or made, when the link dangles); the links
// stay as the user set them up. A file with several names (hard links) is
// replaced under the name given only: its other names keep the old contents,
// as a backup made with hard links must, and as a file being replaced whole
// (a running program, the source of a patch) needs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "os/file_descriptor.hpp"

namespace corvane::os {

// Writes every byte to `fd`. Answers 0, an errno, or write_stored_nothing
// when the system took no byte of a non-empty write.
inline constexpr int write_stored_nothing = -1;
int write_all(int fd, const void* data, std::size_t size);
inline int write_all(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }
// The error text of a write_all result other than 0.
std::string write_failure_text(int result);

// The name of a replacement's temporary: ".corvane-", 12 characters of
// [0-9a-z], ".tmp". No other name is ever taken for one of them.
bool is_replacement_temporary(std::string_view name);

// Where a write of `path` lands: the end of its chain of symbolic links,
// which need not exist yet. Answers 0 or an errno (ELOOP for a loop).
int end_of_links(const std::string& path, std::string& end);

// One replacement in progress. The temporary is made and held when the
// object is made; write to fd() (open for reading too), then commit(). Until committed, the
// temporary is removed when the object goes, and the file stays as it was.
// A temporary stays held (by its open descriptor) from before anyone can
// take it for a leftover until after it is renamed into place, so another
// writer's clean-up of the folder never removes it.
class FileReplacement {
 public:
  // Starts replacing the file at `path`, links followed. The replacement
  // takes the mode of the file it replaces (its owner too, when we are
  // root); a new file gets 0666 less the umask. Leftover temporaries of
  // killed runs in the folder are removed first.
  explicit FileReplacement(const std::string& path);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // 0 when the temporary is ready, else the errno of what failed (EISDIR
  // when the path names a folder).
  int error() const { return error_; }
  int fd() const { return file_.get(); }
  // The file that commit() replaces: the path with its links followed.
  const std::string& target() const { return target_; }
  // True when there was a file to replace.
  bool replaces() const { return replaces_; }

  // Flushes the contents to the disk, renames them over target() and makes
  // the rename durable. Answers 0 or an errno; on failure the target keeps
  // its old contents and the temporary is gone.
  int commit();

 private:
  int error_ = 0;
  std::string target_;
  std::string folder_;
  std::string temporary_;
  bool replaces_ = false;
  bool committed_ = false;
  FileDescriptor file_;
};

// Replaces the file at `path` with `bytes` in one step. Answers 0, an errno
// or write_stored_nothing (see write_failure_text).
int replace_file(const std::string& path, std::string_view bytes);

}  // namespace corvane::os

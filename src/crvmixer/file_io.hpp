// Whole-file reading and crash-safe replacement of a file.
#pragma once

#include <sys/uio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/mix_layout.hpp"
#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

// The file's whole contents, or the system's error text.
Result<ByteBlock> read_file_bytes(const std::string& path);

// The file's contents as a block: a regular file stays in the file (which is
// kept open while the block or a part of it lives) and is read only where
// asked; anything else (a pipe, a device) is read whole as read_file_bytes
// does. Open failures give the same texts as read_file_bytes.
Result<ByteBlock> open_file_block(const std::string& path);

// A sink that writes to an open file descriptor and keeps the first failure
// as the system's error text. Large pieces are written straight from the
// caller's memory, which must stay valid until finish(); small ones are
// copied into a staging buffer first.
class FileSink final : public MixSink {
 public:
  explicit FileSink(int fd);
  void put(std::span<const std::uint8_t> bytes) override;
  void put_zeros(std::uint64_t count) override;
  // A block left in its file is copied file to file by the kernel
  // (copy_file_range, which may share the blocks instead of copying them);
  // where that is not possible, through a bounded buffer.
  void put_block(const ByteBlock& block) override;
  // Writes what is pending; the first failure, if any, as its error text.
  Result<void> finish();

 private:
  void queue(const std::uint8_t* data, std::size_t size);
  void flush();
  void start_writeback();
  void copy_run();
  void copy_through_buffer(const BackingFile& from, std::uint64_t& offset, std::uint64_t& left);
  bool write_all(const std::uint8_t* data, std::size_t size);

  int fd_;
  std::unique_ptr<std::uint8_t[]> staging_;
  std::size_t staged_ = 0;
  std::vector<iovec> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_started_ = 0;
  bool kernel_copy_ = true;
  // A run of bytes of one file still to be copied: consecutive blocks of
  // that file and the zero padding between them.
  const BackingFile* run_file_ = nullptr;
  std::uint64_t run_offset_ = 0;
  std::uint64_t run_size_ = 0;
  std::string error_;
};

// Writes a new file through `write` and puts it in place of `path` in one
// step (os::FileReplacement): the contents go to a temporary file in the
// same folder, are flushed to storage and then renamed over `path`. Whatever
// fails, `path` keeps its old contents and the temporary file is removed. No
// missing folder is created. A link at `path` is followed, so its target is
// replaced; other hard links of the old file keep the old contents.
Result<void> replace_file(const std::string& path, const std::function<Result<void>(int fd)>& write);

}  // namespace corvane::crvmixer

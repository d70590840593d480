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

// A sink that writes to an open file descriptor and keeps the first failure
// as the system's error text. Large pieces are written straight from the
// caller's memory, which must stay valid until finish(); small ones are
// copied into a staging buffer first.
class FileSink final : public MixSink {
 public:
  explicit FileSink(int fd);
  void put(std::span<const std::uint8_t> bytes) override;
  void put_zeros(std::uint64_t count) override;
  // Writes what is pending; the first failure, if any, as its error text.
  Result<void> finish();

 private:
  void queue(const std::uint8_t* data, std::size_t size);
  void flush();

  int fd_;
  std::unique_ptr<std::uint8_t[]> staging_;
  std::size_t staged_ = 0;
  std::vector<iovec> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_started_ = 0;
  std::string error_;
};

// Writes a new file through `write` and puts it in place of `path` in one
// step: the contents go to a temporary file in the same folder, are flushed
// to storage and then renamed over `path`. Whatever fails, `path` keeps its
// old contents and the temporary file is removed. No missing folder is
// created. A link at `path` is followed, so its target is replaced.
Result<void> replace_file(const std::string& path, const std::function<Result<void>(int fd)>& write);

}  // namespace corvane::crvmixer

#include "crvmixer/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "os/error_texts.hpp"
#include "os/file_descriptor.hpp"
#include "os/replace_file.hpp"
#include "os/system_error.hpp"

namespace corvane::crvmixer {
namespace {

using os::system_error_text;

constexpr std::size_t staging_size = 1 << 20;
constexpr std::size_t direct_write_size = 16 * 1024;
constexpr std::size_t max_pending_pieces = 1024;
constexpr std::uint64_t max_pending_bytes = 8 << 20;
constexpr std::uint64_t writeback_step = 64 << 20;
constexpr std::string_view short_write_text = os::write_zero_text;
constexpr std::string_view short_read_text = "failed to fill whole buffer";

// Memory for a whole file. It is not zeroed first, since the read fills it,
// and it asks for huge pages, which makes filling a large buffer several
// times faster.
class FileBuffer {
 public:
  static std::shared_ptr<FileBuffer> allocate(std::size_t size) {
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    (void)::madvise(base, size, MADV_HUGEPAGE);
    return std::shared_ptr<FileBuffer>(new FileBuffer(static_cast<std::uint8_t*>(base), size));
  }
  ~FileBuffer() { ::munmap(base_, size_); }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  std::uint8_t* data() const { return base_; }

 private:
  FileBuffer(std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}
  std::uint8_t* base_;
  std::size_t size_;
};

// Reads until `size` bytes are in or the file ends; the count read, or -1
// with errno set.
ssize_t read_fully(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, into + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

}  // namespace

namespace {

// An open regular file that blocks stay in; closed with the last of them.
class OpenFile final : public BackingFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() override { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const override { return fd_; }

  Result<void> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t size) const override {
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t got = ::pread(fd_, into + filled, size - filled, static_cast<off_t>(offset + filled));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Failure{system_error_text(errno)};
      }
      if (got == 0) return Failure{std::string(short_read_text)};  // the file shrank meanwhile
      filled += static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
};

// Opens like read_file_bytes: non-blocking, so that a named pipe without a
// writer reads as empty instead of hanging the call.
Result<int> open_for_reading(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Failure{"strings passed to WinAPI cannot contain NULs"};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Failure{system_error_text(errno)};
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The whole contents of an open file, read to its end.
Result<ByteBlock> read_open_file(int fd, const struct stat& info) {
  Bytes bytes;  // the whole contents, once they outgrow the size the file had when opened
  ByteBlock sized;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    auto buffer = FileBuffer::allocate(size);
    if (!buffer) return Failure{system_error_text(ENOMEM)};
    const ssize_t got = read_fully(fd, buffer->data(), size);
    if (got < 0) return Failure{system_error_text(errno)};
    sized = ByteBlock(buffer, buffer->data(), static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < size) return sized;  // the file shrank meanwhile
  }

  // Pipes and devices have no size, and a file may have grown since: read on.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t got = read_fully(fd, chunk, sizeof chunk);
    if (got < 0) return Failure{system_error_text(errno)};
    if (got == 0) break;
    if (bytes.empty()) bytes.assign(sized.data(), sized.data() + sized.size());
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (bytes.empty()) return sized;
  return ByteBlock(std::move(bytes));
}

}  // namespace

Result<ByteBlock> read_file_bytes(const std::string& path) {
  auto opened = open_for_reading(path);
  if (!opened) return Failure{opened.error()};
  os::FileDescriptor closer(*opened);
  struct stat info {};
  if (::fstat(*opened, &info) != 0) return Failure{system_error_text(errno)};
  return read_open_file(*opened, info);
}

Result<ByteBlock> open_file_block(const std::string& path) {
  auto opened = open_for_reading(path);
  if (!opened) return Failure{opened.error()};
  // Owned from here on by the file object, which closes it.
  auto file = std::make_shared<const OpenFile>(*opened);
  struct stat info {};
  if (::fstat(file->fd(), &info) != 0) return Failure{system_error_text(errno)};
  if (!S_ISREG(info.st_mode) || info.st_size <= 0) return read_open_file(file->fd(), info);
  return ByteBlock::in_file(std::move(file), 0, static_cast<std::size_t>(info.st_size));
}

FileSink::FileSink(int fd) : fd_(fd), staging_(new std::uint8_t[staging_size]) {}

void FileSink::queue(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (!pending_.empty()) {
    iovec& last = pending_.back();
    if (static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == data) {
      last.iov_len += size;
      pending_bytes_ += size;
      return;
    }
  }
  pending_.push_back(iovec{const_cast<std::uint8_t*>(data), size});
  pending_bytes_ += size;
  if (pending_.size() >= max_pending_pieces || pending_bytes_ >= max_pending_bytes) flush();
}

void FileSink::flush() {
  std::size_t first = 0;
  while (first < pending_.size() && error_.empty()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending_.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd_, pending_.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = system_error_text(errno);
      break;
    }
    if (written == 0) {
      error_ = short_write_text;
      break;
    }
    written_ += static_cast<std::uint64_t>(written);
    // Drop what was written; a piece written in part keeps its rest.
    auto left = static_cast<std::size_t>(written);
    while (first < pending_.size() && left >= pending_[first].iov_len) left -= pending_[first++].iov_len;
    if (left > 0) {
      pending_[first].iov_base = static_cast<std::uint8_t*>(pending_[first].iov_base) + left;
      pending_[first].iov_len -= left;
    }
  }
  pending_.clear();
  pending_bytes_ = 0;
  staged_ = 0;
  start_writeback();
}

// Starts writing the finished part to storage now, so that the final flush to
// storage has less left to wait for.
void FileSink::start_writeback() {
  if (error_.empty() && written_ - writeback_started_ >= writeback_step) {
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_started_),
                            static_cast<off_t>(written_ - writeback_started_), SYNC_FILE_RANGE_WRITE);
    writeback_started_ = written_;
  }
}

bool FileSink::write_all(const std::uint8_t* data, std::size_t size) {
  if (const int result = os::write_all(fd_, data, size); result != 0) {
    error_ = os::write_failure_text(result);
    return false;
  }
  written_ += size;
  return true;
}

// The staging buffer is free here: put_block flushed it.
void FileSink::copy_through_buffer(const BackingFile& from, std::uint64_t& offset, std::uint64_t& left) {
  while (left > 0 && error_.empty()) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, staging_size));
    if (auto read = from.read_at(offset, staging_.get(), piece); !read) {
      error_ = read.error();
      return;
    }
    if (!write_all(staging_.get(), piece)) return;
    offset += piece;
    left -= piece;
    start_writeback();
  }
}

void FileSink::put_block(const ByteBlock& block) {
  if (block.in_memory()) {
    put(block.span());
    return;
  }
  if (!error_.empty() || block.size() == 0) return;
  if (run_file_ == block.file() && run_offset_ + run_size_ == block.file_offset()) {
    run_size_ += block.size();
    return;
  }
  copy_run();
  flush();
  run_file_ = block.file();
  run_offset_ = block.file_offset();
  run_size_ = block.size();
}

// Copies the pending run of file bytes; the queue is empty while a run is
// pending, so the order of the output holds.
void FileSink::copy_run() {
  if (!run_file_) return;
  const BackingFile& from = *run_file_;
  std::uint64_t offset = run_offset_;
  std::uint64_t left = run_size_;
  run_file_ = nullptr;
  run_size_ = 0;
  while (left > 0 && error_.empty() && kernel_copy_) {
    auto at = static_cast<loff_t>(offset);
    const ssize_t copied = ::copy_file_range(from.fd(), &at, fd_, nullptr,
                                             static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)), 0);
    if (copied > 0) {
      offset += static_cast<std::uint64_t>(copied);
      left -= static_cast<std::uint64_t>(copied);
      written_ += static_cast<std::uint64_t>(copied);
      start_writeback();
    } else if (copied == 0) {
      error_ = short_read_text;  // the source file shrank meanwhile
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
      // Not between these two files (other file systems, special files):
      // copy the rest, and every later block, through user memory.
      kernel_copy_ = false;
    } else {
      error_ = system_error_text(errno);
    }
  }
  copy_through_buffer(from, offset, left);
}

void FileSink::put(std::span<const std::uint8_t> bytes) {
  if (!error_.empty() || bytes.empty()) return;
  copy_run();
  if (bytes.size() >= direct_write_size) {
    queue(bytes.data(), bytes.size());
    return;
  }
  if (staged_ + bytes.size() > staging_size) flush();
  std::memcpy(staging_.get() + staged_, bytes.data(), bytes.size());
  const std::uint8_t* copy = staging_.get() + staged_;
  staged_ += bytes.size();
  queue(copy, bytes.size());
}

void FileSink::put_zeros(std::uint64_t count) {
  static constexpr std::uint8_t zeros[4096] = {};
  if (count == 0 || !error_.empty()) return;
  // The padding behind a block copied from a file is often the same zeros in
  // that file: then the run of blocks is copied in one piece.
  if (run_file_ && count <= sizeof zeros) {
    std::uint8_t found[sizeof zeros];
    const auto size = static_cast<std::size_t>(count);
    if (run_file_->read_at(run_offset_ + run_size_, found, size) && std::memcmp(found, zeros, size) == 0) {
      run_size_ += count;
      return;
    }
  }
  copy_run();
  while (count > 0 && error_.empty()) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
    queue(zeros, piece);
    count -= piece;
  }
}

Result<void> FileSink::finish() {
  copy_run();
  flush();
  if (!error_.empty()) return Failure{error_};
  return {};
}

Result<void> replace_file(const std::string& path, const std::function<Result<void>(int fd)>& write) {
  if (path.find('\0') != std::string::npos) return Failure{"strings passed to WinAPI cannot contain NULs"};
  os::FileReplacement replacement(path);
  if (replacement.error() != 0) return Failure{system_error_text(replacement.error())};
  if (auto written = write(replacement.fd()); !written) return Failure{written.error()};
  if (const int placed = replacement.commit(); placed != 0) return Failure{system_error_text(placed)};
  return {};
}

}  // namespace corvane::crvmixer

// Byte buffers and read-only views into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

using Bytes = std::vector<std::uint8_t>;

// An open file whose byte ranges blocks can stand for without holding them in
// memory: the patcher copies such ranges from file to file in the kernel.
class BackingFile {
 public:
  virtual ~BackingFile() = default;
  virtual int fd() const = 0;
  // Reads exactly `size` bytes at `offset`, or gives the error text (a file
  // that ends early is an error too).
  virtual Result<void> read_at(std::uint64_t offset, std::uint8_t* into, std::size_t size) const = 0;
};

// An immutable block of bytes that keeps its storage alive. Entries read from
// an archive point into the archive's buffer instead of copying their data:
// a block is never changed once read, so sharing it behaves exactly like a
// copy while keeping the memory of a patch run close to the size of its inputs.
// A block may also stay in its file (in_file), which keeps a patch run's
// memory independent of the archives' size.
class ByteBlock {
 public:
  ByteBlock() = default;
  ByteBlock(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  // Takes the vector over; implicit so that a plain buffer can be passed on.
  ByteBlock(Bytes bytes) {
    auto storage = std::make_shared<const Bytes>(std::move(bytes));
    data_ = storage->data();
    size_ = storage->size();
    owner_ = std::move(storage);
  }

  static ByteBlock copy_of(std::span<const std::uint8_t> bytes) { return ByteBlock(Bytes(bytes.begin(), bytes.end())); }

  // The `size` bytes of `file` from `offset` on, left in the file.
  static ByteBlock in_file(std::shared_ptr<const BackingFile> file, std::uint64_t offset, std::size_t size) {
    ByteBlock block;
    block.size_ = size;
    block.file_offset_ = offset;
    block.file_ = std::move(file);
    return block;
  }

  bool in_memory() const { return !file_; }
  // For a block left in its file: the file and where the block starts in it.
  const BackingFile* file() const { return file_.get(); }
  std::uint64_t file_offset() const { return file_offset_; }

  // In memory only; data() is null for a block left in its file.
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> span() const {
    if (file_) throw std::logic_error("a block left in its file has no bytes in memory");
    return {data_, size_};
  }
  // A part of this block, sharing its storage.
  ByteBlock slice(std::size_t offset, std::size_t size) const {
    if (file_) return in_file(file_, file_offset_ + offset, size);
    return ByteBlock(owner_, data_ + offset, size);
  }
  // The block in memory: itself, or its bytes read from its file.
  Result<ByteBlock> load() const {
    if (!file_) return *this;
    Bytes bytes(size_);
    if (auto read = file_->read_at(file_offset_, bytes.data(), size_); !read) return Failure{read.error()};
    return ByteBlock(std::move(bytes));
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const BackingFile> file_;
  std::uint64_t file_offset_ = 0;
};

}  // namespace corvane::crvmixer

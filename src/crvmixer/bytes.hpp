// Byte buffers and read-only views into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::crvmixer {

using Bytes = std::vector<std::uint8_t>;

// An immutable block of bytes that keeps its storage alive. Entries read from
// an archive point into the archive's buffer instead of copying their data:
// a block is never changed once read, so sharing it behaves exactly like a
// copy while keeping the memory of a patch run close to the size of its inputs.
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

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  // A part of this block, sharing its storage.
  ByteBlock slice(std::size_t offset, std::size_t size) const { return ByteBlock(owner_, data_ + offset, size); }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvane::crvmixer

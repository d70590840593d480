/*
 * Builds a MIX archive in memory from the library's own layout code, so test archives can't drift
 * from the ones written to files. plan_mix decides where everything goes, emit_mix sends the bytes
 * in order to a BufferSink, and the sink appends them to a MixBuffer that grows as needed.
 */
#include "crvmixer/mix_writer.hpp"

#include <algorithm>
#include <cstring>

#include "crvmixer/mix_layout.hpp"

namespace corvane::test {
namespace {

using crvmixer::MixArchive;
using crvmixer::MixEntry;
using crvmixer::MixLayout;
using crvmixer::MixSink;

// At least doubling keeps many small writes cheap. The cursor stays put; callers move it after
// writing.
void reserve_for_write(MixBuffer& buffer, std::uint64_t size) {
  const std::uint64_t end = buffer.position + size;
  if (end > buffer.bytes.size()) buffer.bytes.resize(std::max<std::uint64_t>(buffer.bytes.size() * 2, end));
}

class BufferSink final : public MixSink {
 public:
  explicit BufferSink(MixBuffer& buffer) : buffer_(buffer) {}

  void put(std::span<const std::uint8_t> bytes) override {
    reserve_for_write(buffer_, bytes.size());
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(buffer_.bytes.data() + buffer_.position, bytes.data(), bytes.size());
    buffer_.position += bytes.size();
  }

  // The buffer is zero wherever nothing was written yet.
  void put_zeros(std::uint64_t count) override {
    reserve_for_write(buffer_, count);
    buffer_.position += count;
  }

 private:
  MixBuffer& buffer_;
};

}  // namespace

void write_u32_at(MixBuffer& buffer, std::uint32_t value) {
  reserve_for_write(buffer, 4);
  std::uint8_t* at = buffer.bytes.data() + buffer.position;
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
  buffer.position += 4;
}

MixArchive write_mix(const std::vector<MixEntry>& entries, std::uint64_t initial_capacity, bool is_mix2) {
  // Throws for entries that don't fit the format, before any buffer is made.
  const MixLayout layout = crvmixer::plan_mix(entries);
  MixBuffer buffer;
  buffer.bytes.assign(initial_capacity, 0);
  BufferSink sink(buffer);
  crvmixer::emit_mix(layout, is_mix2, sink);

  MixArchive archive;
  // The entries as given, not in the order or with the offsets of the layout.
  archive.entries = entries;
  archive.position = buffer.position;
  archive.bytes = crvmixer::ByteBlock(std::move(buffer.bytes));
  archive.is_mix2 = is_mix2;
  return archive;
}

}  // namespace corvane::test

// Where every part of a written archive goes, worked out before a byte is
// written, and the sequential emission of those bytes to any sink. The
// streaming file writer and the tests' in-memory writer share it, so both
// produce the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crvmixer/mix_archive.hpp"

namespace corvane::crvmixer {

struct PlacedEntry {
  const MixEntry* entry;
  std::uint32_t id;
  std::uint32_t offset;
  std::uint32_t size;
};

struct MixLayout {
  std::vector<PlacedEntry> entries;  // sorted by id; equal ids keep list order
  std::uint32_t index_offset = 0;
  std::uint32_t names_offset = 0;
  std::uint64_t total_size = 0;
};

// Sorts and places the entries. Throws std::runtime_error ("File {name} has
// no data!") for an entry without data, and refuses what the format cannot
// hold rather than truncating it: a name of 255 bytes or more, a block of
// 4 GiB or more or starting at or beyond 4 GiB, and tables starting at or
// beyond 2 GiB (which no reader could read back). The layout points into
// `entries`, which must outlive it.
MixLayout plan_mix(const std::vector<MixEntry>& entries);

class MixSink {
 public:
  virtual ~MixSink() = default;
  virtual void put(std::span<const std::uint8_t> bytes) = 0;
  virtual void put_zeros(std::uint64_t count) = 0;
  // An entry's data block. A block left in its file is read in bounded
  // pieces here; a sink that writes to a file copies it file to file instead.
  // Throws std::runtime_error with the error text when the file cannot be read.
  virtual void put_block(const ByteBlock& block);
};

// Emits the whole archive, front to back.
void emit_mix(const MixLayout& layout, bool is_mix2, MixSink& sink);

}  // namespace corvane::crvmixer

// MIX archives in memory: the entry and archive records, the reader and the
// writer. Neither touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

struct MixEntry {
  std::string name;                // without NUL characters at either end
  std::string crc;                 // stored id as 8 lowercase hex digits
  std::optional<ByteBlock> data;   // absent after a headers-only read
  std::uint32_t offset = 0;        // where the block lay in its archive
  std::uint32_t size = 0;          // the block's length from the index table
};

struct MixArchive {
  std::vector<MixEntry> entries;
  ByteBlock bytes;                 // read: the whole input; write: the output buffer
  std::uint64_t position = 0;      // after a write: the length of the archive
  bool is_mix2 = false;
};

// Parses an archive. The entries' data blocks share `bytes`.
Result<MixArchive> read_mix(ByteBlock bytes, bool skip_crc_check, bool headers_only);

// Lays the entries out and returns the archive in a buffer that starts as
// `initial_capacity` zero bytes; the archive is its first `position` bytes.
// Throws std::runtime_error for an entry without data and for anything the
// format cannot hold (see mix_layout.hpp).
MixArchive write_mix(const std::vector<MixEntry>& entries, std::uint64_t initial_capacity, bool is_mix2);

// A growable output buffer with a write cursor.
struct MixBuffer {
  Bytes bytes;
  std::uint64_t position = 0;
};

// Writes `value` little-endian at the cursor, growing the buffer first to
// the larger of twice its length and the end of the write.
void write_u32_at(MixBuffer& buffer, std::uint32_t value);

}  // namespace corvane::crvmixer

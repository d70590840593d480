// MIX archives in memory: the entry and archive records and the reader, which
// touches no file. Archives are written to files through mix_layout.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/result.hpp"

namespace corvane::crvmixer {

struct MixEntry {
  std::string name;               // without NUL characters at either end
  std::string crc;                // stored id as 8 lowercase hex digits
  std::optional<ByteBlock> data;  // absent after a headers-only read
  std::uint32_t offset = 0;       // where the block lay in its archive
  std::uint32_t size = 0;         // the block's length from the index table
};

struct MixArchive {
  std::vector<MixEntry> entries;
  ByteBlock bytes;             // read: the whole input; write: the output buffer
  std::uint64_t position = 0;  // after a write: the length of the archive
  bool is_mix2 = false;
};

// Parses an archive. The entries' data blocks share `bytes`.
Result<MixArchive> read_mix(ByteBlock bytes, bool skip_crc_check, bool headers_only);

}  // namespace corvane::crvmixer

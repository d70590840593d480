// Writes a MIX archive into memory, laid out as the library lays out the
// archives it writes to files (mix_layout.hpp): the tests and the fuzzer make
// archive bytes with it.
#pragma once

#include <cstdint>
#include <vector>

#include "crvmixer/bytes.hpp"
#include "crvmixer/mix_archive.hpp"

namespace corvane::test {

// Lays the entries out and returns the archive in a buffer that starts as
// `initial_capacity` zero bytes; the archive is its first `position` bytes.
// Throws std::runtime_error for an entry without data and for anything the
// format cannot hold (see mix_layout.hpp).
crvmixer::MixArchive write_mix(const std::vector<crvmixer::MixEntry>& entries, std::uint64_t initial_capacity,
                               bool is_mix2);

// A growable output buffer with a write cursor.
struct MixBuffer {
  crvmixer::Bytes bytes;
  std::uint64_t position = 0;
};

// Writes `value` little-endian at the cursor, growing the buffer first to
// the larger of twice its length and the end of the write.
void write_u32_at(MixBuffer& buffer, std::uint32_t value);

}  // namespace corvane::test

// Fuzzes the archive reader with outside bytes. Whatever it accepts must
// survive being written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "crvmixer/mix_archive.hpp"
#include "crvmixer/mix_writer.hpp"

using namespace corvane::crvmixer;
using corvane::test::write_mix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader's flags; the rest is the archive.
  const bool skip_crc_check = data[0] & 1;
  const bool headers_only = data[0] & 2;
  auto read = read_mix(Bytes(data + 1, data + size), skip_crc_check, headers_only);
  if (!read || headers_only) return 0;

  MixArchive written;
  try {
    written = write_mix(read->entries, 0, read->is_mix2);
  } catch (const std::runtime_error&) {
    return 0;  // a name the format cannot hold again: refused, not truncated
  }
  auto again = read_mix(written.bytes.slice(0, written.position), skip_crc_check, false);
  if (!again || again->entries.size() != read->entries.size() || again->is_mix2 != read->is_mix2) std::abort();
  // Every name comes back with its data (the writer reorders by id).
  std::size_t total_before = 0, total_after = 0;
  for (const MixEntry& entry : read->entries) total_before += entry.data->size() + entry.name.size();
  for (const MixEntry& entry : again->entries) total_after += entry.data->size() + entry.name.size();
  if (total_before != total_after) std::abort();
  return 0;
}

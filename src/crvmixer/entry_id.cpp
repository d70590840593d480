/*
 * Derives entry ids from names through zlib's CRC-32 and spells them as hexadecimal text.
 */
#include "crvmixer/entry_id.hpp"

#include <zlib.h>

#include "crvmixer/unicode_case.hpp"

namespace corvane::crvmixer {

std::uint32_t name_crc(std::string_view name) {
  // Only the current manifest name, in any letter case, gets the fixed id; the legacy one is
  // hashed like other names.
  if (to_lower_full(name) == manifest_entry_name) return manifest_entry_id;
  const std::string upper = to_upper_full(name);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(upper.data()), static_cast<uInt>(upper.size()));
  return static_cast<std::uint32_t>(crc);
}

std::string crc_hex(std::uint32_t id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(8, '0');
  // Fills from the last digit backwards, so 0x1a gives 0000001a.
  for (int i = 7; i >= 0; --i, id >>= 4) text[static_cast<std::size_t>(i)] = digits[id & 0xf];
  return text;
}

std::string name_crc_hex(std::string_view name) { return crc_hex(name_crc(name)); }

std::uint32_t entry_crc_key(const MixEntry& entry) { return name_crc(entry.name); }

}  // namespace corvane::crvmixer

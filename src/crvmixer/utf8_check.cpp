#include "crvmixer/utf8_check.hpp"

namespace corvane::crvmixer {
namespace {

std::size_t sequence_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the byte after `lead`; the later bytes are always 80..BF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t byte) {
  switch (lead) {
    case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
    case 0xED: return byte >= 0x80 && byte <= 0x9F;
    case 0xF0: return byte >= 0x90 && byte <= 0xBF;
    case 0xF4: return byte >= 0x80 && byte <= 0x8F;
    default: return byte >= 0x80 && byte <= 0xBF;
  }
}

std::string invalid(std::size_t count, std::size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(count) + " bytes from index " + std::to_string(index);
}

}  // namespace

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(lead);
    if (length == 0) return invalid(1, i);
    // The invalid part is the longest prefix that could still have begun a
    // valid sequence (the maximal subpart).
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const std::uint8_t byte = bytes[i + k];
      const bool fits = k == 1 ? second_byte_fits(lead, byte) : (byte >= 0x80 && byte <= 0xBF);
      if (!fits) return invalid(k, i);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace corvane::crvmixer

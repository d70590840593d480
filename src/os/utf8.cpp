/*
 * Copies valid sequences unchanged and puts one U+FFFD for each invalid stretch; the sign of
 * sequence_length's answer tells the loop which it met, and its size, never zero, how far to move
 * on.
 */
#include "os/utf8.hpp"

namespace corvane::os {

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or of the maximal invalid
// prefix (negated) that one U+FFFD replaces.
long sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t need;
  // Only the second byte has narrower bounds: they shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    unsigned char c = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    // The offending byte is not counted, so it is read again as a lead: E2 82 41 gives -2, then 41
    // is kept as "A".
    if (c < lo || c > hi) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}
}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    long length = sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      text.append(replacement);
      i += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

}  // namespace corvane::os

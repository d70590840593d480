// Fuzzes the manifest reader. Whatever it accepts, written back as a plain
// manifest, must read as the same lists.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crvmixer/patch_info.hpp"

using namespace corvane::crvmixer;

namespace {

// Writes the names as a JSON array, escaping just what JSON requires: quotes, backslashes and
// control characters.
std::string json_list(const std::vector<std::string>& names) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (const std::string& name : names) {
    // Only the opening bracket is there before the first name; even an empty name adds two quotes,
    // so the next one gets its comma.
    if (out.size() > 1) out += ',';
    out += '"';
    // Unsigned, so UTF-8 bytes from 0x80 up are not negative and pass through unescaped.
    for (unsigned char c : name) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        out += "\\u00";
        out += digits[c >> 4];
        out += digits[c & 0xf];
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = deserialize_patch_info(text);
  if (!info) {
    // A rejection must also say where it happened; one without a line number counts as a crash.
    if (info.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const std::string again_text =
      "{\"updatedFiles\":" + json_list(info->updatedFiles) + ",\"removedFiles\":" + json_list(info->removedFiles) + "}";
  auto again = deserialize_patch_info(again_text);
  if (!again || again->removedFiles != info->removedFiles || again->updatedFiles != info->updatedFiles) std::abort();
  return 0;
}

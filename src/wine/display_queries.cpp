/*
 * Applies the rules for listing screen sizes and labelling a display device to answers from query
 * functions passed in by the caller. Both walks count up from 0 and stop at the first missing
 * entry, so a query must at some point answer nothing for the size list to end. Device texts
 * arrive as UTF-16 and are converted to UTF-8 before the label is put together.
 */
#include "wine/display_queries.hpp"

#include <algorithm>

namespace corvane::wine {

namespace {

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9, and
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The non-empty pieces of a device path split at backslashes.
std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // increment then skips the second half.
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::vector<ScreenSize> list_screen_sizes(const ModeQuery& mode) {
  std::vector<ScreenSize> sizes;
  for (std::uint32_t n = 0;; ++n) {
    const auto size = mode(n);
    if (!size) break;
    // The same size can come up under several mode numbers; the first one is kept.
    if (std::find(sizes.begin(), sizes.end(), *size) == sizes.end()) sizes.push_back(*size);
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

std::string name_display_device(bool driver_only, const DeviceQuery& device) {
  std::optional<DisplayDevice> adapter;
  for (std::uint32_t n = 0;; ++n) {
    adapter = device(nullptr, n);
    if (!adapter) return {};
    if (adapter->state_flags & attached_to_desktop_flag) break;
  }
  std::string adapter_name = utf8_from_utf16(adapter->description);
  if (driver_only) return adapter_name;

  const auto monitor = device(&adapter->name, 0);
  if (!monitor) return {};
  const std::string monitor_name = utf8_from_utf16(monitor->description);
  const std::string monitor_path = utf8_from_utf16(monitor->name);
  const auto pieces = path_pieces(monitor_path);

  std::string label;
  // The last two pieces go in front: a path A\B\C with monitor M and adapter G gives "(B - C) M -
  // G #1". A shorter path leaves the bracket out.
  if (pieces.size() >= 2) {
    label += "(";
    label += pieces[pieces.size() - 2];
    label += " - ";
    label += pieces.back();
    label += ") ";
  }
  // The number is always 1, whichever adapter was found.
  label += monitor_name + " - " + adapter_name + " #1";
  return label;
}

}  // namespace corvane::wine

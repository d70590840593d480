/*
 * Turns an extractor's console output into item paths and tidies stored names.
 * collect_extracted_paths converts the bytes to UTF-8, splits them at line feeds and hands each
 * line to parse_extracted_line, which drops unmarked lines and trims the rest. Apart from that
 * flow, windows_relative_item rejoins what windows_path_components splits. No state is kept
 * between calls.
 */
#include "commands/extraction_log.hpp"

#include "os/utf8.hpp"

namespace corvane::commands {

namespace {

constexpr std::string_view marker = "- ";

// Length in bytes of the White_Space character at the start of `text`, or 0.
std::size_t white_space_at_start(std::string_view text) {
  static constexpr std::string_view multi_byte[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                                    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(text.front());
  if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
  for (auto candidate : multi_byte)
    if (text.starts_with(candidate)) return candidate.size();
  return 0;
}

std::size_t white_space_at_end(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(text.back());
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  // The match must fill the whole tail. For U+00A0 followed by "x", the last three bytes start
  // with a two-byte space, and 2 is not 3, so the "x" stays.
  for (std::size_t length : {2u, 3u})
    if (text.size() >= length && white_space_at_start(text.substr(text.size() - length)) == length) return length;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> parse_extracted_line(std::string_view line) {
  // Trimming turns a bare "- " into "-", which fails this test, so a marker without a name gives
  // no item.
  if (!trim_white_space(line).starts_with(marker)) return std::nullopt;
  // The markers come off the untrimmed line, so "  - a" keeps its marker.
  while (line.starts_with(marker)) line.remove_prefix(marker.size());
  return std::string(trim_white_space(line));
}

std::vector<std::string> collect_extracted_paths(std::string_view output) {
  const std::string text = os::lossy_utf8(output);
  std::vector<std::string> items;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto item = parse_extracted_line(line)) items.push_back(std::move(*item));
    // npos + 1 wraps to 0, so without this break an unterminated last line would be parsed again
    // for ever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

std::vector<std::string> windows_path_components(std::string_view name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // A dropped ".." does not cancel the component before it: "a\..\b" gives "a" and "b". After the
  // last component start is size + 1, which ends the loop.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != "." && component != "..") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

std::string windows_relative_item(std::string_view item) {
  std::string joined;
  for (const auto& component : windows_path_components(item)) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  // An item such as "../" has no components left and stays empty instead of becoming "/", the root
  // folder.
  if (!joined.empty() && (item.ends_with('/') || item.ends_with('\\'))) joined += '/';
  return joined;
}

// Only "/" counts as a separator here, and "a/b/" gives an empty string.
std::string last_path_component(std::string_view item) {
  std::size_t slash = item.rfind('/');
  return std::string(slash == std::string_view::npos ? item : item.substr(slash + 1));
}

}  // namespace corvane::commands

/*
 * Turns version text into three numbers plus an unsplit pre-release string, and orders two such
 * versions. Parsing first drops everything from the plus on, then cuts off the pre-release at the
 * first dash, and what remains must be exactly three dotted numbers. Because the pre-release is
 * stored as one string, compare splits both sides at their dots as it goes.
 */
#include <charconv>

#include "lib/app_context.hpp"

namespace corvane {

namespace {

// Refuses a leading zero, so "0" passes and "01" does not. The end check refuses "1x", and a
// number too large for 64 bits fails through ec.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer digit string is the larger number, so 9 sorts before 10
    // with no conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

int compare(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  std::string_view pa = a.pre_release, pb = b.pre_release;
  while (true) {
    auto da = pa.find('.'), db = pb.find('.');
    int c = compare_identifiers(pa.substr(0, da), pb.substr(0, db));
    if (c != 0) return c;
    // All identifiers so far were equal, so the side that runs out first ranks lower: alpha comes
    // before alpha.1.
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if ((da == std::string_view::npos) == (db == std::string_view::npos)) return 0;
      return da == std::string_view::npos ? -1 : 1;
    }
    pa.remove_prefix(da + 1);
    pb.remove_prefix(db + 1);
  }
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const std::string original(text);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemanticVersion version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (version.pre_release.empty()) return std::unexpected("invalid semantic version: " + original);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos) || !parse_number(text.substr(0, dot), *parts[i]))
      return std::unexpected("invalid semantic version: " + original);
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

}  // namespace corvane

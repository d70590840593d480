/*
 * Parses a version strictly into numbers and a list of pre-release identifiers, and compares two
 * versions by precedence. parse_semver strips the build metadata, then the pre-release, and only
 * then reads the three numbers; a fault in one part makes the whole result nullopt.
 * compare_precedence relies on that work: it walks the identifier lists by index and does not
 * check them again.
 */
#include "lib/semver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A value beyond 64 bits gives nullopt instead of wrapping round.
std::optional<std::uint64_t> numeric(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the dots and gives up on the first bad part; empty parts count as bad, so "a..b", a
// trailing dot and empty text are refused. numeric_rule bans leading zeros in all-digit parts and
// is set for the pre-release only: 1.0.0-01 fails, while 1.0.0+01 parses.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_rule) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::nullopt;
    for (unsigned char c : part)
      if (!std::isalnum(c) && c != '-') return std::nullopt;
    if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The plus has to be handled before the dash, because build metadata may contain dashes:
  // 1.0.0+a-b has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so 1.0.0-x-y holds the
  // single identifier x-y.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = numeric(text.substr(0, dot));
    if (!value) return std::nullopt;
    *fields[i] = *value;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    bool x_numeric = all_digits(x), y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // Parsing ruled out leading zeros, so a longer digit string is a larger number, and equal
      // lengths compare correctly as text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // With a common beginning the longer list wins: rc.1 ranks above rc.
  if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

}  // namespace corvane

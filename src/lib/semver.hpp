// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence,
// by which the updater decides whether an offered version is newer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
};

std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 by precedence; build metadata does not count.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace corvane

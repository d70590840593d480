/*
 * Checks how version strings are parsed and ordered. The first test looks only at whether
 * parse_semver yields a value; the second dereferences its results unchecked and hands them in
 * pairs to compare_precedence, so its strings must all be ones the parser accepts.
 */
#include <gtest/gtest.h>

#include "lib/semver.hpp"

namespace corvane::shell {
namespace {

TEST(SemVer, ParsesOnlyWellFormedVersions) {
  for (const char* good : {"0.1.12", "1.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x-y-z.--", "1.0.0+build.5", "1.0.0-rc.1+sha.deadbeef"})
    EXPECT_TRUE(parse_semver(good)) << good;
  // Leading zeros are refused in a numeric pre-release part too ("1.0.0-01"), and the last entry
  // is too large for 64 bits.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", "1.0.0 ", "-1.0.0", "1.0.x", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  // Each is lower than the next.
  const char* ordered[] = {"0.1.11",      "0.1.12-alpha",  "0.1.12-alpha.1", "0.1.12-alpha.beta",
                           "0.1.12-beta", "0.1.12-beta.2", "0.1.12-beta.11", "0.1.12-rc.1",
                           "0.1.12",      "0.1.13",        "0.2.0",          "1.0.0"};
  const std::size_t count = std::size(ordered);
  // Compares each pair both ways round, and each version with itself.
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < count; ++j) {
      int expected = i < j ? -1 : i > j ? 1 : 0;
      int got = compare_precedence(*parse_semver(ordered[i]), *parse_semver(ordered[j]));
      // Reduces the result to -1, 0 or 1, as only its sign matters.
      EXPECT_EQ((got > 0) - (got < 0), expected) << ordered[i] << " vs " << ordered[j];
    }
  // Build metadata takes no part in precedence.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

}  // namespace
}  // namespace corvane::shell

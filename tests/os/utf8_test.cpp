#include "os/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane::os {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE2\x82", r},                      // truncated at the end: one replacement
      {"\xE2\x82x", r + "x"},               // truncated in the middle
      {"\xED\xA0\x80", r + r + r},          // surrogate: E0-ED range rule
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::os

// Output of child programs is read as UTF-8; bytes that do not form valid
// UTF-8 become U+FFFD, so a page always receives valid text.
#pragma once

#include <string>
#include <string_view>

namespace corvane::os {

// Each maximal invalid subsequence is replaced by one U+FFFD (the
// "substitution of maximal subparts" practice of the Unicode standard).
std::string lossy_utf8(std::string_view bytes);

}  // namespace corvane::os

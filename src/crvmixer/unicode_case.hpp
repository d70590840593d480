// Full, language-independent Unicode case mapping of UTF-8 text (one
// character may become several, as ß becomes SS).
#pragma once

#include <string>
#include <string_view>

namespace corvane::crvmixer {

std::string to_upper_full(std::string_view text);
std::string to_lower_full(std::string_view text);

}  // namespace corvane::crvmixer

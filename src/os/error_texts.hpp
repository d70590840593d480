// Failures that have no system error number carry fixed texts of their own.
#pragma once

#include <string_view>

namespace corvane::os {

inline constexpr std::string_view write_zero_text = "failed to write whole buffer";
inline constexpr std::string_view program_not_found_text = "program not found";
inline constexpr std::string_view nul_in_argument_text = "nul byte found in provided data";
inline constexpr std::string_view nul_in_path_text = "strings passed to WinAPI cannot contain NULs";

// A std::string with an embedded NUL would be cut short by c_str(), so that
// "a\0/../x" addressed "a": such texts are refused before any system call.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace corvane::os

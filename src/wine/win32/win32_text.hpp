// Text between the helper's UTF-8 world and the UTF-16 of the Win32 calls,
// and the system's error text for a Windows error code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::wine::win32 {

// Valid UTF-8 (as the JSON reader guarantees) to UTF-16.
std::wstring wide_from_utf8(std::string_view text);
// Strict UTF-16 to UTF-8: nothing when the text holds an unpaired surrogate.
std::optional<std::string> utf8_from_wide_strict(std::wstring_view text);

// FormatMessageW's text for `code`, trailing white space removed, then
// " (os error <code>)"; the fixed fallbacks when it yields no valid text.
std::string io_error_text(DWORD code);

}  // namespace corvane::wine::win32

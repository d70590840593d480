/*
 * Converts between UTF-8 and UTF-16 and puts Windows error codes into words. Each conversion asks
 * the system twice, first without a buffer for the size and then to fill a string of exactly that
 * size.
 */
#include "wine/win32/win32_text.hpp"

#include <cwctype>

namespace corvane::wine::win32 {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), units);
  return wide;
}

std::optional<std::string> utf8_from_wide_strict(std::wstring_view text) {
  // WideCharToMultiByte fails on a length of zero, which would be taken below for invalid text.
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::string io_error_text(DWORD code) {
  wchar_t buffer[2048];
  // No insert arguments are passed, so placeholders such as %1 must be left as they are.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, 2048, nullptr);
  const std::string number = std::to_string(code);
  if (length == 0) {
    const DWORD own = GetLastError();
    return "OS Error " + number + " (FormatMessageW() returned error " + std::to_string(own) + ")";
  }
  // System messages usually end in a line break: "Access is denied.\r\n" for code 5 becomes
  // "Access is denied. (os error 5)".
  std::wstring_view message(buffer, length);
  while (!message.empty() && std::iswspace(message.back())) message.remove_suffix(1);
  const auto text = utf8_from_wide_strict(message);
  if (!text) return "OS Error " + number + " (FormatMessageW() returned invalid UTF-16)";
  return *text + " (os error " + number + ")";
}

}  // namespace corvane::wine::win32

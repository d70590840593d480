/*
 * Turns errno values and error codes into text; the other two forms lead to the errno overload,
 * which adds the number to the message.
 */
#include "os/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane::os {

std::string system_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(errnum, buffer, sizeof buffer);
  std::string text(message ? message : "Unknown error");
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.pop_back();
  return text + " (os error " + std::to_string(errnum) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

std::string system_error_text(const std::error_code& ec) {
  // Only these two categories hold errno values here; another category's number would get an
  // unrelated message, so its own text is used.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return system_error_text(ec.value());
  return ec.message();
}

}  // namespace corvane::os

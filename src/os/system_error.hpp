// The system's error text: the C library's message for an errno value,
// trailing white space removed, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace corvane::os {

std::string system_error_text(int errnum);
// The text for the calling thread's current errno.
std::string last_system_error_text();
std::string system_error_text(const std::error_code& ec);

}  // namespace corvane::os

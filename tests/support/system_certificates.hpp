// Runs a piece of a test as if the system trusted other certificates: on a
// thread of its own whose private mount namespace shows a folder holding only
// the given certificates in place of the system's certificate folder (both
// its bundle and its hashed names). The rest of the test and the machine see
// the real folder. Needs the right to mount (root).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

inline constexpr const char* system_certificate_folder = "/etc/ssl/certs";

// Runs `body` with the system's certificate folder holding the PEM files
// `certificates`. Answers why it could not (and then did not run `body`),
// or an empty text.
std::string with_system_certificates(const std::vector<std::string>& certificates, const std::function<void()>& body);

}  // namespace corvane::test

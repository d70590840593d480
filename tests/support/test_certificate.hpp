// A self-signed certificate for the loopback test servers, made on the spot so
// that no key is kept in the repository.
#pragma once

#include <string>

namespace corvane::test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// Valid for 127.0.0.1, ::1 and localhost, from an hour ago for two days.
TestCertificate make_test_certificate();

}  // namespace corvane::test

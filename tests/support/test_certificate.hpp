// A self-signed certificate for the loopback test servers, made on the spot so
// that no key is kept in the repository.
#pragma once

#include <string>

namespace corvane::test {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// Valid for 127.0.0.1, ::1 and localhost, from an hour ago for two days. The
// loopback servers' certificates share their name; one of another name is
// never taken for theirs.
TestCertificate make_test_certificate(const std::string& common_name = "corvane loopback test");

}  // namespace corvane::test

/*
 * Checks verify_minisign() against signatures made during the test: both accepted formats, then
 * inputs that must be refused with an exact error, then a key whose id alone differs. The fixture
 * creates two key pairs and writes a payload to a temporary folder. Signing works on that file
 * while verification gets the bytes from memory, so payload_ and the file must stay equal.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "shell/services/minisign.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

using test::base64_of;
using test::read_file;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = test::make_signing_key(dir_.path(), "release");
    other_key_ = test::make_signing_key(dir_.path(), "other");
    test::write_file(artefact_, payload_);
  }

  // The signature file with one line replaced.
  std::string signature_with_line(const std::string& signature_base64, int line, const std::string& text) {
    // Works from the .minisig file beside the artefact, so the artefact must have been signed
    // before this is called.
    std::string decoded = read_file(artefact_ + ".minisig");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text that ends in a newline becomes a line, and the join below puts each newline back.
    for (std::size_t end; (end = decoded.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(decoded.substr(start, end - start));
    // Lines count from 0, so 2 is the trusted comment, after the untrusted comment and the
    // signature. at() throws when the file has fewer lines.
    lines.at(line) = text;
    std::string joined;
    for (const auto& l : lines) joined += l + "\n";
    (void)signature_base64;
    return base64_of(joined);
  }

  test::TempDir dir_;
  // Uses dir_, which must therefore stay declared above it.
  std::string artefact_ = dir_.at("corvane-launcher");
  std::string payload_ = std::string("#!/bin/sh\necho new launcher\n") + std::string(100000, 'x');
  test::SigningKey key_;
  test::SigningKey other_key_;
};

TEST_F(Minisign, AcceptsHashedAndLegacySignaturesOfTheKey) {
  // The flag picks the algorithm mark in the signature: false gives the hashed "ED", true the
  // older "Ed". One public key has to verify both.
  for (bool legacy : {false, true}) {
    auto signature = test::sign_file(key_, artefact_, legacy);
    auto verified = verify_minisign(payload_, signature, key_.public_key_base64);
    EXPECT_TRUE(verified) << (legacy ? "Ed: " : "ED: ") << (verified ? "" : verified.error());
  }
}

TEST_F(Minisign, RefusesEverythingThatIsNotExactlyWhatWasSigned) {
  auto signature = test::sign_file(key_, artefact_);
  auto legacy_signature = test::sign_file(key_, artefact_, true);
  std::string tampered = payload_;
  // The first line takes ten bytes, so index 20 is the "a" of "launcher"; flipping its lowest bit
  // changes the content but not the length.
  tampered[20] ^= 1;
  std::string other_signature;
  {
    // The other key signs a copy in its own folder, which leaves the artefact's .minisig alone for
    // signature_with_line(). Only the returned string is needed once the folder is gone.
    test::TempDir copy;
    test::write_file(copy.at("a"), payload_);
    other_signature = test::sign_file(other_key_, copy.at("a"));
  }
  // Each row changes one input of a valid set. The two trusted comment rows differ in how far they
  // get: the first keeps the "trusted comment: " prefix and fails on the signature over it, the
  // second lacks the prefix and counts as missing.
  struct Case {
    const char* what;
    std::string data, signature, key;
    const char* reason;
  } cases[] = {
      {"tampered file", tampered, signature, key_.public_key_base64, "the file does not match its signature"},
      {"tampered file, legacy", tampered, legacy_signature, key_.public_key_base64,
       "the file does not match its signature"},
      {"truncated file", payload_.substr(0, 10), signature, key_.public_key_base64,
       "the file does not match its signature"},
      {"another key's signature", payload_, other_signature, key_.public_key_base64,
       "the signature was made with another key"},
      {"checked with another key", payload_, signature, other_key_.public_key_base64,
       "the signature was made with another key"},
      {"changed trusted comment", payload_, signature_with_line(signature, 2, "trusted comment: version 9.9.9"),
       key_.public_key_base64, "the trusted comment does not match its signature"},
      {"no trusted comment", payload_, signature_with_line(signature, 2, "untrusted comment: x"),
       key_.public_key_base64, "the trusted comment is missing"},
      {"not base64", payload_, "%%%", key_.public_key_base64, "the signature is not valid base64"},
      {"empty", payload_, "", key_.public_key_base64, "the signature is not a minisign signature file"},
      {"bad key", payload_, signature, base64_of("untrusted comment: x\nAAAA\n"),
       "the public key is not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(c.data, c.signature, c.key);
    // Must be fatal, since error() may not be read from a result that succeeded.
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), std::string("Signature verification failed: ") + c.reason) << c.what;
  }
}

TEST_F(Minisign, AKeyIdThatDiffersIsRefusedEvenWithTheRightPublicKey) {
  // Same Ed25519 key, other id: the id must match as well.
  auto signature = test::sign_file(key_, artefact_);
  std::string key_file = read_file(dir_.at("release.pub"));
  auto second_line = key_file.find('\n') + 1;
  std::string record_b64 = key_file.substr(second_line, key_file.find('\n', second_line) - second_line);
  // A decoded minisign public key has 42 bytes: 2 for the algorithm, 8 for the key id and 32 for
  // the Ed25519 key.
  std::string decoded(42, '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), record_b64.data(),
                              record_b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Index 2 is the first byte of the id. XOR with a non-zero value is certain to change it, and
  // the key from index 10 on stays as it was.
  decoded[2] ^= 0x55;
  // Base64 is applied twice: once to the record on the second line, then to the whole key file,
  // the form in which the verifier takes a key.
  auto changed = base64_of(key_file.substr(0, second_line) + base64_of(decoded) + "\n");
  auto verified = verify_minisign(payload_, signature, changed);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "Signature verification failed: the signature was made with another key");
}

}  // namespace
}  // namespace corvane::shell

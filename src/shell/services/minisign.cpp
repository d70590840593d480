/*
 * Checks data against a minisign signature, stopping at the first check that fails. Key and
 * signature each come wrapped twice: outer base64 gives the lines of a file, and its second line
 * is base64 again, for a record of two algorithm bytes, an eight-byte key id and the key or
 * signature itself. verify_minisign compares the ids, verifies the signature over the data, then
 * the global signature over that signature and the comment. Only when both hold does the caller
 * get the comment; otherwise it gets a text built by failure.
 */
#include "shell/services/minisign.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "core/result.hpp"

namespace corvane::shell {
namespace {

using Bytes = std::vector<unsigned char>;

// `ignore` lists characters skipped inside the text (line breaks of a
// wrapped base64 text).
std::optional<Bytes> decode_base64(std::string_view text, const char* ignore = nullptr) {
  // Four characters decode to three bytes, and the extra three cover a remainder. A 42-byte key
  // record is 56 characters long, so it gets 56 / 4 * 3 + 3 = 45 bytes, cut to 42 below.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, sodium reports success even when it stopped at a character it could not
  // decode, so leftover text has to be caught here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

// Lines of a key or signature file; a CR before the LF is dropped.
std::vector<std::string> file_lines(const Bytes& text) {
  std::vector<std::string> lines;
  std::string current;
  for (unsigned char c : text) {
    if (c == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  // A last line without an LF still counts, while a final LF adds no empty line: "a\nb" and
  // "a\nb\n" both give two lines. The line counts checked below rely on this.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::unexpected<std::string> failure(std::string_view reason) {
  return std::unexpected("Signature verification failed: " + std::string(reason));
}

constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view public_key_base64) {
  // sodium_init answers 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return failure("the crypto library could not start");

  auto key_file = decode_base64(public_key_base64, " \r\n");
  if (!key_file) return failure("the public key is not valid base64");
  auto key_lines = file_lines(*key_file);
  if (key_lines.size() != 2) return failure("the public key is not a minisign key file");
  auto key = decode_base64(key_lines[1]);
  if (!key || key->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
    return failure("the public key is not a minisign Ed25519 key");
  const unsigned char* key_id = key->data() + 2;
  const unsigned char* public_key = key->data() + 2 + key_id_size;

  auto signature_file = decode_base64(signature_base64, " \r\n");
  if (!signature_file) return failure("the signature is not valid base64");
  auto lines = file_lines(*signature_file);
  if (lines.size() != 4) return failure("the signature is not a minisign signature file");
  auto signature = decode_base64(lines[1]);
  if (!signature || signature->size() != 2 + key_id_size + crypto_sign_BYTES)
    return failure("the signature line is malformed");
  bool hashed;
  if ((*signature)[0] == 'E' && (*signature)[1] == 'd')
    hashed = false;
  else if ((*signature)[0] == 'E' && (*signature)[1] == 'D')
    hashed = true;
  else
    return failure("unsupported signature algorithm");
  // The id only tells which key was meant, which allows a clearer error; the proof is the
  // verification below.
  if (std::memcmp(signature->data() + 2, key_id, key_id_size) != 0)
    return failure("the signature was made with another key");
  const unsigned char* file_signature = signature->data() + 2 + key_id_size;

  if (!lines[2].starts_with(trusted_prefix)) return failure("the trusted comment is missing");
  const std::string_view trusted_comment = std::string_view(lines[2]).substr(trusted_prefix.size());
  auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != crypto_sign_BYTES)
    return failure("the global signature is malformed");

  int verified;
  if (hashed) {
    // BLAKE2b takes the digest length as a parameter, so a shorter digest would be a different
    // hash, not a prefix of this one. The full 64 bytes are needed to match the signed hash.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    verified = crypto_sign_verify_detached(file_signature, digest.data(), digest.size(), public_key);
  } else {
    verified = crypto_sign_verify_detached(file_signature, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), public_key);
  }
  if (verified != 0) return failure("the file does not match its signature");

  // The signed bytes are the 64 of the file signature, then the comment without its prefix. This
  // binds the comment to this one signature, so a comment taken from another file's signature
  // fails.
  Bytes signed_comment(file_signature, file_signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global_signature->data(), signed_comment.data(), signed_comment.size(), public_key) !=
      0)
    return failure("the trusted comment does not match its signature");
  return std::string(trusted_comment);
}

}  // namespace corvane::shell

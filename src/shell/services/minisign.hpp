// Verification of minisign signatures (Ed25519) for launcher updates: the
// file signature ("Ed" over the bytes, "ED" over their BLAKE2b-512 hash), the
// key id, and the global signature over the trusted comment.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shell {

// `public_key_base64` is the standard base64 of the public-key file text;
// `signature_base64` that of the signature file text. Nothing is trusted
// until every check has passed; then answers the verified trusted comment.
Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                    std::string_view public_key_base64);

}  // namespace corvane::shell

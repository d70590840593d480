// The refresh token in the user's Secret Service keyring (libsecret). The
// token lives only in the secret: never in attributes, logs or error texts.
// Every function blocks on D-Bus; call them off the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane::shell {

Result<std::optional<std::string>> load_refresh_token();
Result<void> store_refresh_token(const std::string& token);
// Removing a token that is not there succeeds.
Result<void> delete_refresh_token();

}  // namespace corvane::shell

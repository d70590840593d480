// The refresh token in the user's Secret Service keyring (libsecret). The
// token lives only in the secret: never in attributes, logs or error texts.
// Every function blocks on D-Bus; call them off the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace corvane::shell {

std::expected<std::optional<std::string>, std::string> load_refresh_token();
std::expected<void, std::string> store_refresh_token(const std::string& token);
// Removing a token that is not there succeeds.
std::expected<void, std::string> delete_refresh_token();

}  // namespace corvane::shell

// The page's file-system service: the nine operations the front-end uses on
// game and package files. Paths must be absolute; symbolic links are never
// followed when removing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/grants.hpp"

namespace corvane::shell {

// Text that JSON can carry: invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Blocking; run it off the main thread. `protected_folders` (with the home
// folder and the root) are never removed, nor is any folder that holds them:
// a wrong path from the page must not wipe the user's data.
std::expected<nlohmann::json, std::string> call_fs_service(std::string_view operation, const nlohmann::json& args,
                                                           const KnownFolders& protected_folders);

}  // namespace corvane::shell

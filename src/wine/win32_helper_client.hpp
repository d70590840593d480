// Runs one verb of the Win32 helper under Wine (protocol: helper_protocol.hpp).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "wine/wine_world.hpp"

namespace corvane::wine {

struct HelperFailure {
  std::string text;
  // True: `text` is the operation's own complete error text, made by the
  // helper. False: Wine or the helper failed, and `text` says why in plain
  // words, to be put after the command's prefix.
  bool from_operation = false;
};

// With the default world of the launcher's data folder: Wine from PATH, the
// launcher's prefix, the helper among the program's resources. The helper's
// run is bounded by the world's step limit unless `bounded` is false (a
// program that the helper runs and waits for, such as an installer, takes as
// long as it takes).
std::expected<nlohmann::json, HelperFailure> call_win32_helper(const std::filesystem::path& data_folder,
                                                               const std::string& verb, const nlohmann::json& request,
                                                               const std::string& working_dir = {},
                                                               bool bounded = true);

std::expected<nlohmann::json, HelperFailure> call_win32_helper(const WineWorld& world, const std::string& verb,
                                                               const nlohmann::json& request,
                                                               const std::string& working_dir = {},
                                                               bool bounded = true);

}  // namespace corvane::wine

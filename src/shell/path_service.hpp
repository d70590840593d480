// The page's path service: joining and splitting paths and the two known
// folders the front-end builds on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/games_world.hpp"
#include "shell/grants.hpp"

namespace corvane::shell {

// "/" between the pieces. A backslash inside a piece is a separator too,
// since pieces from the games' world are written the Windows way. A later
// absolute piece never replaces the earlier ones.
std::string join_paths(const std::vector<std::string>& parts);

// The folder part of a path; an error when the path has none.
std::expected<std::string, std::string> parent_of(std::string_view path);

// The user's own documents folder from the XDG user dirs, else ~/Documents.
// Not the games' one: a game reads what its Documents is in the games'
// world (native/games_world.hpp).
std::string documents_folder();

// The folders as known now, without waiting: before the games' world has
// answered, its documents folder stands in as the user's own.
KnownFolders known_folders(const std::filesystem::path& local_data_dir, const native::GamesWorld* games_world = nullptr);

// "AppLocalData", "Document" (the games' documents folder) or
// "UserDocument" (the user's own).
std::expected<std::string, std::string> resolve_directory(std::string_view name, const KnownFolders& folders);

std::expected<nlohmann::json, std::string> call_path_service(std::string_view operation, const nlohmann::json& args,
                                                             const KnownFolders& folders);

// Whether the call needs the games' world to answer ("Document",
// "drive_roots"), which may have to wait for Wine: off the main thread.
bool needs_games_world(std::string_view operation, const nlohmann::json& args);
// Blocks until the games' world has answered.
std::expected<nlohmann::json, std::string> call_games_world_path(std::string_view operation, const nlohmann::json& args,
                                                                 native::GamesWorld& games_world);

}  // namespace corvane::shell

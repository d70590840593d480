// The page's path service: joining and splitting paths and the two known
// folders the front-end builds on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/grants.hpp"

namespace corvane::shell {

// "/" between the pieces. A backslash inside a piece is a separator too,
// since pieces from the games' world are written the Windows way. A later
// absolute piece never replaces the earlier ones.
std::string join_paths(const std::vector<std::string>& parts);

// The folder part of a path; an error when the path has none.
std::expected<std::string, std::string> parent_of(std::string_view path);

// The user's documents folder from the XDG user dirs, else ~/Documents.
std::string documents_folder();

KnownFolders known_folders(const std::filesystem::path& local_data_dir);

// "AppLocalData" or "Document".
std::expected<std::string, std::string> resolve_directory(std::string_view name, const KnownFolders& folders);

std::expected<nlohmann::json, std::string> call_path_service(std::string_view operation, const nlohmann::json& args,
                                                             const KnownFolders& folders);

}  // namespace corvane::shell

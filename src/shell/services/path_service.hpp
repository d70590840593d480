// The page's path service: joining and splitting paths and the two known
// folders the front-end builds on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "wine/games_world.hpp"
#include "shell/services/platform_operation.hpp"

namespace corvane::shell {

// "/" between the pieces. A backslash inside a piece is a separator too,
// since pieces from the games' world are written the Windows way. A later
// absolute piece never replaces the earlier ones.
std::string join_paths(const std::vector<std::string>& parts);

// The folder part of a path; an error when the path has none.
Result<std::string> parent_of(std::string_view path);

// The user's own documents folder from the XDG user dirs, else ~/Documents.
// Not the games' one: a game reads what its Documents is in the games'
// world (wine/games_world.hpp).
std::string documents_folder();

// The folders as known now, without waiting: before the games' world has
// answered, its documents folder stands in as the user's own.
KnownFolders known_folders(const std::filesystem::path& local_data_dir, const wine::GamesWorld* games_world = nullptr);

// "AppLocalData", "Document" (the games' documents folder) or
// "UserDocument" (the user's own).
Result<std::string> resolve_directory(std::string_view name, const KnownFolders& folders);

Answer path_join(const OperationCall& call);
Answer path_dirname(const OperationCall& call);
// The games' documents folder and the games' world's drive roots may need
// Wine to answer: with a games' world, such a call waits for it on a worker
// thread; every other call answers at once from the call's folders.
void path_resolve_directory(const OperationCall& call, OperationReply reply);
void path_drive_roots(const OperationCall& call, OperationReply reply);

}  // namespace corvane::shell

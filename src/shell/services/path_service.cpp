#include "shell/services/path_service.hpp"

#include <glib.h>

#include "core/result.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/platform_services.hpp"

namespace corvane::shell {
namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  bool absolute = false;
  bool first_piece = true;
  for (const auto& piece : parts) {
    // Only the first piece that is not empty decides whether the result is absolute, and only by
    // "/", not by a backslash. {"", "/a\\b/", "c"} gives "/a/b/c", and {"a", "/b"} gives "a/b".
    if (first_piece && !piece.empty() && piece.front() == '/') absolute = true;
    if (!piece.empty()) first_piece = false;
    std::string component;
    // Empty components are dropped, so runs of separators collapse and no piece can add a doubled
    // or trailing "/". "." and ".." are ordinary components here and stay in the result.
    auto flush = [&] {
      if (component.empty()) return;
      if (!joined.empty()) joined += '/';
      joined += component;
      component.clear();
    };
    for (char c : piece) {
      if (is_separator(c))
        flush();
      else
        component += c;
    }
    flush();
  }
  return absolute ? "/" + joined : joined;
}

Result<std::string> parent_of(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && is_separator(trimmed.back())) trimmed.remove_suffix(1);
  auto cut = trimmed.find_last_of("/\\");
  // Separators at the end are already gone, so "/a/b/" is cut as "/a/b" and gives "/a". A bare
  // name such as "a" has no separator to cut at, and the root has nothing above it; both are
  // errors.
  if (trimmed.empty() || cut == std::string_view::npos || trimmed == "/")
    return std::unexpected("path has no parent folder: " + std::string(path));
  auto parent = trimmed.substr(0, cut);
  while (parent.size() > 1 && is_separator(parent.back())) parent.remove_suffix(1);
  // The cut leaves nothing when the only separator is the leading one, so "/a" answers "/" rather
  // than an empty path.
  if (parent.empty()) return std::string(1, trimmed.front());
  return std::string(parent);
}

std::string documents_folder() {
  // GLib answers null when no documents folder is configured. The string it returns belongs to
  // GLib and is copied into the result.
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && *documents)
    return documents;
  return join_paths({g_get_home_dir(), "Documents"});
}

KnownFolders known_folders(const std::filesystem::path& local_data_dir, const wine::GamesWorld* games_world) {
  KnownFolders folders{local_data_dir.string(),
                       {},
                       games_world ? games_world->user_documents() : documents_folder(),
                       {}};
  // Set before the games' world is asked, so the field is filled even when there is none or it has
  // no answer yet.
  folders.documents = folders.user_documents;
  if (games_world) {
    if (auto found = games_world->known_folders()) {
      folders.documents = found->documents;
      folders.drive_roots = found->drive_roots;
    }
  }
  return folders;
}

Result<std::string> resolve_directory(std::string_view name, const KnownFolders& folders) {
  if (name == "AppLocalData") return folders.local_data;
  if (name == "Document") return folders.documents;
  if (name == "UserDocument") return folders.user_documents;
  return std::unexpected("unknown directory: " + std::string(name));
}

namespace {

// Answers from the games' world's folders, which may first have to wait for
// Wine: on a worker, the answer back on the main thread.
void answer_from_games_world(std::shared_ptr<wine::GamesWorld> games_world,
                             Answer (*pick)(const wine::GamesWorldFolders&), OperationReply reply) {
  // The worker holds its own shared pointer, which keeps the games' world alive until the lookup
  // ends. `pick` is a plain function pointer, so its lambdas cannot capture anything from the
  // call.
  run_off_main<Answer>(
      [games_world, pick]() -> Answer {
        auto found = games_world->folders();
        if (!found) return std::unexpected(found.error());
        return pick(*found);
      },
      std::move(reply));
}

std::shared_ptr<wine::GamesWorld> games_world_of(const OperationCall& call) {
  return call.ctx ? call.ctx->games_world : nullptr;
}

}  // namespace

Answer path_join(const OperationCall& call) {
  auto parts = call.arguments().string_list("parts");
  if (!parts) return std::unexpected(parts.error());
  return join_paths(*parts);
}

Answer path_dirname(const OperationCall& call) {
  auto path = call.arguments().string("path");
  if (!path) return std::unexpected(path.error());
  return parent_of(*path);
}

void path_resolve_directory(const OperationCall& call, OperationReply reply) {
  auto directory = call.arguments().string("directory");
  if (!directory) return reply(std::unexpected(directory.error()));
  // Only "Document" depends on the games' world; the other names, unknown ones included, are
  // settled from the snapshot in the call.
  if (auto games_world = games_world_of(call); games_world && *directory == "Document")
    return answer_from_games_world(
        games_world, [](const wine::GamesWorldFolders& found) -> Answer { return found.documents; }, std::move(reply));
  reply(resolve_directory(*directory, call.folders));
}

void path_drive_roots(const OperationCall& call, OperationReply reply) {
  if (auto games_world = games_world_of(call))
    return answer_from_games_world(
        games_world, [](const wine::GamesWorldFolders& found) -> Answer { return nlohmann::json(found.drive_roots); },
        std::move(reply));
  reply(nlohmann::json(call.folders.drive_roots));
}

}  // namespace corvane::shell

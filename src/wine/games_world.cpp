/*
 * Finds the host folders behind a game's Documents and the Wine prefix's drives, and keeps them
 * after the first success. GamesWorld::folders() leads: it finds the world, asks the helper for
 * Documents, then lists the drive roots, with resolve_links following the links for both. finding_
 * is held through a whole search but state_ only while found_ is read or written, so
 * known_folders() can answer during a search.
 */
#include "wine/games_world.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "wine/win32_helper_client.hpp"
#include "os/process.hpp"

namespace corvane::wine {

namespace fs = std::filesystem;

// weakly_canonical alone leaves a last link unresolved when its target is missing, so such links
// are followed by hand first. With /p/Docs linking to ../home/Docs, the relative target is joined
// to /p and normalised to /home/Docs.
std::string resolve_links(const std::string& path) {
  std::error_code ec;
  fs::path current = fs::path(path).lexically_normal();
  // A bounded walk, as the system's own lookup gives up on link loops.
  for (int hop = 0; hop < 40; ++hop) {
    if (!fs::is_symlink(fs::symlink_status(current, ec))) break;
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) break;
    current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
    // The folders above the link may be links too.
    const fs::path parent = fs::weakly_canonical(current.parent_path(), ec);
    if (!ec) current = parent / current.filename();
  }
  const fs::path whole = fs::weakly_canonical(current, ec);
  // weakly_canonical gives an empty path on an error, so the path walked so far is used instead.
  std::string text = (ec ? current : whole).string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Result<std::string> games_documents_folder(const WineWorld& world) {
  const auto answer = call_win32_helper(world, "documents-folder", nlohmann::json::object());
  if (!answer) return std::unexpected(answer.error().text);
  if (!answer->is_object() || !(*answer)["hostPath"].is_string())
    return std::unexpected(std::string("the Win32 helper gave no Documents folder"));
  const std::string host_path = (*answer)["hostPath"].get<std::string>();
  if (host_path.empty() || host_path.front() != '/')
    return std::unexpected("the games' world's Documents has no host folder: " + host_path);
  return resolve_links(host_path);
}

// A folder is listed once, in the order found: dosdevices/c: linking to ../drive_c adds its own
// name, but its resolved path is already there. When dosdevices cannot be opened, the iterator
// starts at its end and only the drive_c entries remain.
std::vector<std::string> prefix_drive_roots(const std::string& prefix) {
  std::vector<std::string> roots;
  auto add = [&roots](const std::string& folder) {
    if (std::find(roots.begin(), roots.end(), folder) == roots.end()) roots.push_back(folder);
  };
  const fs::path base = fs::path(prefix).lexically_normal();
  add((base / "drive_c").string());
  add(resolve_links((base / "drive_c").string()));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base / "dosdevices", ec)) {
    const std::string name = entry.path().filename().string();
    // Drive letters only ("c:"); "c::" and the like name raw devices.
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    add(entry.path().string());
    add(resolve_links(entry.path().string()));
  }
  return roots;
}

GamesWorld::GamesWorld(std::filesystem::path data_folder, std::string user_documents)
    : data_folder_(std::move(data_folder)), user_documents_(std::move(user_documents)) {}

Result<GamesWorldFolders> GamesWorld::folders() {
  std::lock_guard searching(finding_);
  // Looked up under finding_: a thread that waited out another's search takes that result instead
  // of starting its own.
  if (auto known = known_folders()) return *known;
  GamesWorldFolders found;
  if (!os::find_program("wine")) {
    // No game can run, so no game reads anything: the user's own folder.
    found.documents = user_documents_;
  } else {
    const auto world = find_wine_world(data_folder_);
    if (!world) return std::unexpected("the games' world cannot be reached: " + world.error());
    auto documents = games_documents_folder(*world);
    if (!documents) return std::unexpected("the games' Documents folder cannot be found: " + documents.error());
    found.documents = std::move(*documents);
    found.drive_roots = prefix_drive_roots(world->prefix);
  }
  std::lock_guard keep(state_);
  found_ = found;
  return found;
}

std::optional<GamesWorldFolders> GamesWorld::known_folders() const {
  std::lock_guard reading(state_);
  return found_;
}

}  // namespace corvane::wine

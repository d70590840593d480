// Folders of the games' world as the launcher's own world sees them: the
// folder a game gets as its Documents (where its engine.cfg and Screenshots
// belong) and the drive roots of the launcher's Wine prefix, each mapped to a
// host path.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "wine/wine_world.hpp"

namespace corvane::wine {

struct GamesWorldFolders {
  // Host path of the game's Documents, links resolved.
  std::string documents;
  // Host folders that are a drive root in the games' world (drive_c and the
  // folders the prefix's drive letters lead to), both as named in the prefix
  // and with links resolved. Empty without Wine.
  std::vector<std::string> drive_roots;
};

// Asks the games' world itself (our helper, as a game would) for its
// Documents folder; sets the prefix up first when it is new.
Result<std::string> games_documents_folder(const WineWorld& world);

// The prefix's drive roots, read from its dosdevices folder; never fails.
std::vector<std::string> prefix_drive_roots(const std::string& prefix);

// The path with every link resolved, also a last link whose target does not
// exist yet (a Documents link to a folder the user has not made).
std::string resolve_links(const std::string& path);

// Finds the folders once per launcher run and keeps them: the prefix's links
// stay as Wine made them. Safe to use from any thread.
class GamesWorld {
 public:
  // `data_folder`: the launcher's, which holds the Wine prefix and the
  // helper. `user_documents`: the user's own documents folder, which stands
  // in for the game's when there is no Wine to run a game with.
  GamesWorld(std::filesystem::path data_folder, std::string user_documents);

  const std::string& user_documents() const { return user_documents_; }

  // Blocks while the folders are found (a new prefix is set up first, tens
  // of seconds). A failure is not kept: the next call tries again.
  Result<GamesWorldFolders> folders();

  // The folders when already found, without waiting.
  std::optional<GamesWorldFolders> known_folders() const;

 private:
  std::filesystem::path data_folder_;
  std::string user_documents_;
  std::mutex finding_;  // one search at a time
  mutable std::mutex state_;
  std::optional<GamesWorldFolders> found_;
};

}  // namespace corvane::wine

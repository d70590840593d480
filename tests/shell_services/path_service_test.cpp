/*
 * Checks how paths are joined and cut as text, and how the path operations answer when called by
 * name with JSON arguments. The first two tests feed tables to join_paths and parent_of directly;
 * the others go through call_path_service with a KnownFolders that decides the answers. The last
 * one also checks needs_games_world, which tells from the operation and its arguments whether a
 * call must stay off the main thread.
 */
#include <gtest/gtest.h>

#include "shell/path_service.hpp"

namespace corvane::shell {
namespace {

TEST(PathJoin, SlashBetweenPiecesAndBackslashesFromTheGamesWorld) {
  // Backslashes become slashes, runs of slashes shrink to one, and empty pieces and trailing
  // slashes vanish. The result is absolute only if the first piece that isn't empty starts with a
  // slash: {"", "/a"} gives "/a", while {"Corvane", "games\\x"} stays relative.
  struct Case {
    std::vector<std::string> parts;
    const char* joined;
  } cases[] = {
      {{"/base", "games", "cvf", "live"}, "/base/games/cvf/live"},
      {{"/base/", "/games/"}, "/base/games"},                  // a later absolute piece does not replace the base
      {{"/docs", "Corvane", "games\\cvf-live"}, "/docs/Corvane/games/cvf-live"},  // paths.ini value
      {{"/f", "Data/terrain.mix"}, "/f/Data/terrain.mix"},      // manifest name keeps its folders
      {{"/f", "Data\\Maps\\a.map"}, "/f/Data/Maps/a.map"},
      {{"Corvane", "games\\x"}, "Corvane/games/x"},
      {{"", "/a"}, "/a"},
      {{"/a//b", "", "c"}, "/a/b/c"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_paths(c.parts), c.joined);
}

TEST(PathDirname, ParentFolderOrAClearError) {
  // A trailing slash does not count as a level, so "/home/u/folder/" gives "/home/u". Backslashes
  // separate folders here too, but are kept in the answer. A bare name is an error, not "." as the
  // dirname command would give.
  struct Case {
    const char* path;
    const char* parent;  // nullptr: no parent
  } cases[] = {
      {"/home/u/game.exe", "/home/u"}, {"/home/u/folder/", "/home/u"}, {"/a", "/"},
      {"rel/x", "rel"},                {"C:\\Games\\x\\game.exe", "C:\\Games\\x"},
      {"/", nullptr},                  {"game.exe", nullptr},  {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parent = parent_of(c.path);
    if (c.parent) {
      // ASSERT ends the test here, because the next line may read the parent only if there is one.
      ASSERT_TRUE(parent) << c.path;
      EXPECT_EQ(*parent, c.parent);
    } else {
      ASSERT_FALSE(parent) << c.path;
      EXPECT_EQ(parent.error(), std::string("path has no parent folder: ") + c.path);
    }
  }
}

TEST(PathService, ResolvesTheTwoKnownFoldersAndRefusesOthers) {
  KnownFolders folders{"/data/com.corvane.launcher", "/home/u/Documents", {}, {}};
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "AppLocalData"}}, folders).value(),
            "/data/com.corvane.launcher");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Document"}}, folders).value(), "/home/u/Documents");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Desktop"}}, folders).error(),
            "unknown directory: Desktop");
  // One element that is no text refuses the whole list; the 3 is neither converted nor skipped.
  EXPECT_EQ(call_path_service("join", {{"parts", {"/a", 3}}}, folders).error(),
            "invalid argument 'parts': expected a list of texts");
  EXPECT_EQ(call_path_service("dirname", nlohmann::json::object(), folders).error(), "missing argument 'path'");
}

TEST(PathService, NamesTheGamesAndTheUsersDocumentsAndTheGamesWorldsDrives) {
  // Before the games' world has answered, its documents folder is the user's own.
  native::GamesWorld games_world("/home/u/Documents");
  const KnownFolders before = known_folders("/data/com.corvane.launcher", &games_world);
  EXPECT_EQ(before.documents, "/home/u/Documents");
  EXPECT_EQ(before.user_documents, "/home/u/Documents");
  EXPECT_TRUE(before.drive_roots.empty());

  // The two documents folders differ here, so an answer taken from the wrong field would show.
  const KnownFolders folders{"/data/com.corvane.launcher", "/home/u", "/home/u/Papers", {"/w/drive_c", "/media/disc"}};
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Document"}}, folders).value(), "/home/u");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "UserDocument"}}, folders).value(), "/home/u/Papers");
  EXPECT_EQ(call_path_service("drive_roots", nlohmann::json::object(), folders).value(),
            nlohmann::json::array({"/w/drive_c", "/media/disc"}));
  // The games' documents folder and its drives may need Wine to answer: never on the main thread.
  EXPECT_TRUE(needs_games_world("resolve_directory", {{"directory", "Document"}}));
  EXPECT_TRUE(needs_games_world("drive_roots", nlohmann::json::object()));
  // The operation alone does not settle it: resolve_directory needs the games' world for
  // "Document" but not for the user's own documents or the local-data folder.
  EXPECT_FALSE(needs_games_world("resolve_directory", {{"directory", "UserDocument"}}));
  EXPECT_FALSE(needs_games_world("resolve_directory", {{"directory", "AppLocalData"}}));
  EXPECT_FALSE(needs_games_world("join", {{"parts", {"/a"}}}));
}

}  // namespace
}  // namespace corvane::shell

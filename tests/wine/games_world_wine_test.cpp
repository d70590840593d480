// The games' world's Documents folder as a game sees it, for real: each case
// makes a Wine prefix of its own for a home laid out its way (Wine links the
// prefix's Documents when it makes the prefix), and the launcher must name
// the folder that a game started in that prefix gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <filesystem>

#include "wine/games_world.hpp"
#include "wine/wine_world.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_server.hpp"

namespace corvane::wine {
namespace {

namespace fs = std::filesystem;

struct HomeLayout {
  const char* name;
  // Folders made below the home before the prefix is made.
  std::vector<std::string> folders;
  // The user-dirs.dirs text, or empty for none.
  std::string user_dirs;
  // The games' Documents, relative to the home ("" is the home itself).
  std::string expected;
};

class GamesDocuments : public ::testing::TestWithParam<HomeLayout> {};

// Stops the prefix's Wine server before its folder goes.
struct WineServerStop {
  WineWorld world;
  ~WineServerStop() { test::end_wine_server(world.prefix); }
};

TEST_P(GamesDocuments, IsTheFolderTheGameGetsAsItsDocuments) {
  const HomeLayout& layout = GetParam();
  test::TempDir root;
  const fs::path home = root.path() / "home";
  fs::create_directories(home);
  for (const auto& folder : layout.folders) fs::create_directories(home / folder);
  if (!layout.user_dirs.empty()) test::write_file(root.path() / "config" / "user-dirs.dirs", layout.user_dirs);
  test::ScopedEnv home_env("HOME", home.string());
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (root.path() / "config").string());
  test::ScopedEnv prefix_env("WINEPREFIX", (root.path() / "prefix").string());

  auto world = find_wine_world(root.path() / "data");
  ASSERT_TRUE(world) << world.error();
  WineServerStop stop{*world};
  GamesWorld games_world(root.path() / "data", (home / "Documents").string());
  auto folders = games_world.folders();
  ASSERT_TRUE(folders) << folders.error();
  const std::string expected = layout.expected.empty() ? home.string() : (home / layout.expected).string();
  EXPECT_EQ(folders->documents, expected);

  // The prefix's own C:\ is a drive root, and so is the host's root (Z:\).
  const auto& roots = folders->drive_roots;
  EXPECT_NE(std::find(roots.begin(), roots.end(), (root.path() / "prefix" / "drive_c").string()), roots.end());
  EXPECT_NE(std::find(roots.begin(), roots.end(), "/"), roots.end());

  // The user makes ~/Documents later: the games' world keeps its link, and
  // the launcher keeps naming what the game gets.
  fs::create_directories(home / "Documents");
  auto again = games_documents_folder(*world);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, expected);
}

INSTANTIATE_TEST_SUITE_P(HomeLayouts, GamesDocuments,
                         ::testing::Values(HomeLayout{"NoDocumentsFolder", {}, "", ""},
                                           HomeLayout{"DocumentsFolder", {"Documents"}, "", "Documents"},
                                           HomeLayout{"UserDirsNameAnotherFolder",
                                                      {"Documents", "Papers"},
                                                      "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
                                                      "Papers"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GamesDocumentsGone, ALinkToAFolderTheUserRemovedStillNamesIt) {
  // The launcher makes the folder again when it writes a game's files there.
  test::TempDir root;
  // The usual desktop umask (user private groups): the new prefix is private all the same.
  const mode_t old_mask = ::umask(002);
  struct RestoreMask {
    mode_t mask;
    ~RestoreMask() { ::umask(mask); }
  } restore{old_mask};
  const fs::path home = root.path() / "home";
  fs::create_directories(home / "Documents");
  test::ScopedEnv home_env("HOME", home.string());
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (root.path() / "config").string());
  test::ScopedEnv prefix_env("WINEPREFIX", (root.path() / "prefix").string());
  auto world = find_wine_world(root.path() / "data");
  ASSERT_TRUE(world) << world.error();
  WineServerStop stop{*world};
  ASSERT_TRUE(prepare_wine_prefix(*world));
  EXPECT_EQ(fs::status(world->prefix).permissions(), fs::perms::owner_all);
  fs::remove(home / "Documents");
  const auto documents = games_documents_folder(*world);
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(*documents, (home / "Documents").string());
}

TEST(GamesWorldSetUp, AStepPastItsLimitFailsWithItsText) {
  test::TempDir root;
  test::ScopedEnv prefix_env("WINEPREFIX", (root.path() / "prefix").string());
  auto world = find_wine_world(root.path() / "data");
  ASSERT_TRUE(world) << world.error();
  WineServerStop stop{*world};

  WineWorld hurried = *world;
  hurried.setup_limit = std::chrono::milliseconds(300);
  const auto failed = prepare_wine_prefix(hurried);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the Wine prefix " + world->prefix + " was not set up within 300 ms");
  // What wineboot had made by then is not taken for a set-up prefix.
  EXPECT_TRUE(fs::exists(world->prefix + "/.corvane-setup-incomplete"));
}

// Our processes of Wine that name the prefix, found without the launcher's code.
std::vector<int> wine_running_for(const std::string& prefix) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename().string().find("wine") == std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(in, variable, '\0');)
      if (variable == "WINEPREFIX=" + prefix) found.push_back(std::stoi(pid));
  }
  return found;
}

// A step ended at its limit takes down what it started in the prefix before
// it answers (nothing of Wine's goes on writing there), and the next call
// makes the prefix whose set-up never finished anew and uses it; a folder
// the user gave, with their own files in it, keeps them.
TEST(GamesWorldSetUp, AStepEndedAtItsLimitLeavesNoWineAndThePrefixIsMadeAgain) {
  const struct Case {
    const char* what;
    std::chrono::milliseconds setup_limit;
    std::chrono::milliseconds step_limit;
    std::string texts;  // the answers it may give, as a pattern
    bool users_folder;  // WINEPREFIX names a folder that holds a file of the user's
  } cases[] = {
      {"set-up past its limit", std::chrono::milliseconds(300), default_step_limit, "was not set up within 300 ms",
       false},
      {"Wine server's start past its limit", std::chrono::milliseconds(1), std::chrono::milliseconds(1),
       "(was not set up|did not start) within 1 ms", false},
      {"set-up past its limit in the user's folder", std::chrono::milliseconds(300), default_step_limit,
       "was not set up within 300 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const fs::path users_file = root.path() / "prefix" / "notes of the user.txt";
    if (c.users_folder) test::write_file(users_file, "mine");
    test::ScopedEnv prefix_env("WINEPREFIX", (root.path() / "prefix").string());
    auto world = find_wine_world(root.path() / "data");
    ASSERT_TRUE(world) << world.error();
    WineServerStop stop{*world};

    WineWorld hurried = *world;
    hurried.setup_limit = c.setup_limit;
    hurried.step_limit = c.step_limit;
    const auto failed = prepare_wine_prefix(hurried);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::regex_match(failed.error(), std::regex("the Wine (prefix|server) .*" + c.texts)))
        << failed.error();
    EXPECT_EQ(wine_running_for(world->prefix), std::vector<int>{});
    // What the killed set-up left is not built on.
    const fs::path leftover = world->prefix + "/drive_c/left by the killed set-up";
    test::write_file(leftover, "");

    // The next call, with the usual limits, gets a usable prefix.
    const auto documents = games_documents_folder(*world);
    ASSERT_TRUE(documents) << documents.error();
    EXPECT_TRUE(fs::is_directory(world->prefix + "/drive_c/windows/system32"));
    EXPECT_FALSE(fs::exists(leftover));
    if (c.users_folder) {
      EXPECT_EQ(test::read_file(users_file), "mine");
    }
  }
}

TEST(ResolveLinks, FollowsLinksAlsoToAFolderNotMadeYet) {
  test::TempDir root;
  fs::create_directories(root.path() / "real");
  fs::create_symlink(root.path() / "real", root.path() / "to-real");
  fs::create_symlink("../missing", root.path() / "real" / "dangling");
  fs::create_directories(root.path() / "users");
  fs::create_symlink(root.path() / "to-real", root.path() / "users" / "chain");
  const std::string base = root.path().string();
  EXPECT_EQ(resolve_links(base + "/to-real"), base + "/real");
  EXPECT_EQ(resolve_links(base + "/users/chain"), base + "/real");
  EXPECT_EQ(resolve_links(base + "/real/dangling"), base + "/missing");
  EXPECT_EQ(resolve_links(base + "/to-real/"), base + "/real");
}

}  // namespace
}  // namespace corvane::wine

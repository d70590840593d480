// The games' world's Documents folder as a game sees it, for real: each case
// makes a Wine prefix of its own for a home laid out its way (Wine links the
// prefix's Documents when it makes the prefix), and the launcher must name
// the folder that a game started in that prefix gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "wine/games_world.hpp"
#include "wine/wine_world.hpp"
#include "os/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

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
  ~WineServerStop() {
    os::ProcessOptions options;
    options.extra_env = wine_environment(world);
    options.output = os::ChildOutput::discard;
    (void)os::run_process(world.wineserver, {"-k"}, options);
    (void)os::run_process(world.wineserver, {"-w"}, options);
  }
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

INSTANTIATE_TEST_SUITE_P(
    HomeLayouts, GamesDocuments,
    ::testing::Values(
        HomeLayout{"NoDocumentsFolder", {}, "", ""},
        HomeLayout{"DocumentsFolder", {"Documents"}, "", "Documents"},
        HomeLayout{"UserDirsNameAnotherFolder", {"Documents", "Papers"}, "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "Papers"}),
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

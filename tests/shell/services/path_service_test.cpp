/*
 * Checks how paths are joined and split, how named directories resolve, and which path operations
 * may answer late. Joining and splitting are tested on the functions themselves. The tests of the
 * known folders go through call_path_service(), which runs a row of the operation table with
 * folders the test supplies. The last test uses call_platform_operation() with a full context
 * instead, because it has to see whether an answer is there when the call returns.
 */
#include <gtest/gtest.h>

#include <optional>

#include "shell/services/path_service.hpp"
#include "shell/services/platform_services.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

// A path operation without a context, so without a games' world to wait
// for: every one answers at once.
Answer call_path_service(std::string_view operation, const nlohmann::json& args, const KnownFolders& folders) {
  for (const auto& row : platform_operations()) {
    if (row.service != "path" || row.operation != operation) continue;
    const OperationCall call{args, folders, "", nullptr, "path." + std::string(operation)};
    // A row holds one of two handler kinds. get_if gives null for the other kind, and the code
    // below then takes the callback form.
    if (auto* now = std::get_if<AnswerNow>(&row.handler)) return (*now)(call);
    std::optional<Answer> answer;
    std::get<AnswerLater>(row.handler)(call, [&](Answer given) { answer = std::move(given); });
    // Nothing runs the main loop here, so a handler that puts its answer off ends up as this error
    // instead of hanging the test.
    if (!answer) return std::unexpected(std::string("no answer at once"));
    return *answer;
  }
  return std::unexpected(unknown_operation_text("path", operation));
}

TEST(PathJoin, SlashBetweenPiecesAndBackslashesFromTheGamesWorld) {
  // Separators collapse and empty pieces add none: "/a//b", "" and "c" give "/a/b/c". A relative
  // first piece keeps the result relative, and no pieces at all give an empty string.
  struct Case {
    std::vector<std::string> parts;
    const char* joined;
  } cases[] = {
      {{"/base", "games", "cvf", "live"}, "/base/games/cvf/live"},
      {{"/base/", "/games/"}, "/base/games"},  // a later absolute piece does not replace the base
      {{"/docs", "Corvane", "games\\cvf-live"}, "/docs/Corvane/games/cvf-live"},  // paths.ini value
      {{"/f", "Data/terrain.mix"}, "/f/Data/terrain.mix"},                        // manifest name keeps its folders
      {{"/f", "Data\\Maps\\a.map"}, "/f/Data/Maps/a.map"},
      {{"Corvane", "games\\x"}, "Corvane/games/x"},
      {{"", "/a"}, "/a"},
      {{"/a//b", "", "c"}, "/a/b/c"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_paths(c.parts), c.joined);
}

TEST(PathDirname, ParentFolderOrAClearError) {
  // A trailing slash does not count as a level, so "/home/u/folder/" gives "/home/u". Unlike
  // joining, this keeps backslashes as they are. The root and a bare file name have no parent,
  // which is an error and not an empty path.
  struct Case {
    const char* path;
    const char* parent;  // nullptr: no parent
  } cases[] = {
      {"/home/u/game.exe", "/home/u"},
      {"/home/u/folder/", "/home/u"},
      {"/a", "/"},
      {"rel/x", "rel"},
      {"C:\\Games\\x\\game.exe", "C:\\Games\\x"},
      {"/", nullptr},
      {"game.exe", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parent = parent_of(c.path);
    if (c.parent) {
      // Fatal, because the next line reads the value.
      ASSERT_TRUE(parent) << c.path;
      EXPECT_EQ(*parent, c.parent);
    } else {
      ASSERT_FALSE(parent) << c.path;
      EXPECT_EQ(parent.error(), std::string("path has no parent folder: ") + c.path);
    }
  }
}

TEST(PathService, ResolvesTheTwoKnownFoldersAndRefusesOthers) {
  // The order is local data, the games' documents, the user's documents, drive roots. The last two
  // stay empty as this test does not ask for them.
  KnownFolders folders{"/data/com.corvane.launcher", "/home/u/Documents", {}, {}};
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "AppLocalData"}}, folders).value(),
            "/data/com.corvane.launcher");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Document"}}, folders).value(), "/home/u/Documents");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Desktop"}}, folders).error(),
            "unknown directory: Desktop");
  // One wrong element refuses the whole call, even though "/a" before it is valid.
  EXPECT_EQ(call_path_service("join", {{"parts", {"/a", 3}}}, folders).error(),
            "invalid args `parts` for operation `path.join`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(call_path_service("dirname", nlohmann::json::object(), folders).error(),
            "invalid args `path` for operation `path.dirname`: operation path.dirname missing required key path");
}

TEST(PathService, NamesTheGamesAndTheUsersDocumentsAndTheGamesWorldsDrives) {
  // Before the games' world has answered, its documents folder is the user's own.
  wine::GamesWorld games_world("/data/com.corvane.launcher", "/home/u/Documents");
  // Takes what the games' world knows at this moment without waiting for it, hence the fallback
  // folder and no drives.
  const KnownFolders before = known_folders("/data/com.corvane.launcher", &games_world);
  EXPECT_EQ(before.documents, "/home/u/Documents");
  EXPECT_EQ(before.user_documents, "/home/u/Documents");
  EXPECT_TRUE(before.drive_roots.empty());

  // The two documents folders differ on purpose: "Document" must give the games' one and
  // "UserDocument" the user's, and equal paths would hide a mix-up.
  const KnownFolders folders{"/data/com.corvane.launcher", "/home/u", "/home/u/Papers", {"/w/drive_c", "/media/disc"}};
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "Document"}}, folders).value(), "/home/u");
  EXPECT_EQ(call_path_service("resolve_directory", {{"directory", "UserDocument"}}, folders).value(), "/home/u/Papers");
  EXPECT_EQ(call_path_service("drive_roots", nlohmann::json::object(), folders).value(),
            nlohmann::json::array({"/w/drive_c", "/media/disc"}));
}

TEST(PathService, WaitsForTheGamesWorldOffTheMainThreadOnlyForItsFolders) {
  // Without Wine the games' world answers with the user's own folder.
  test::TempDir dir;
  // With PATH reduced to an empty folder, a Wine installed on the machine is not found through it.
  test::ScopedEnv path("PATH", dir.path().string());
  PlatformContext ctx;
  ctx.local_data_dir = "/data/com.corvane.launcher";
  ctx.games_world = std::make_shared<wine::GamesWorld>(ctx.local_data_dir, "/home/u/Papers");
  struct Case {
    const char* operation;
    nlohmann::json args;
    bool waits;  // the games' documents folder and its drives may need Wine: never on the main thread
    nlohmann::json answer;
  } cases[] = {
      {"resolve_directory", {{"directory", "Document"}}, true, "/home/u/Papers"},
      {"drive_roots", nlohmann::json::object(), true, nlohmann::json::array()},
      {"resolve_directory", {{"directory", "UserDocument"}}, false, "/home/u/Papers"},
      {"resolve_directory", {{"directory", "AppLocalData"}}, false, "/data/com.corvane.launcher"},
      {"join", {{"parts", {"/a", "b"}}}, false, "/a/b"},
  };
  for (const auto& c : cases) {
    std::optional<Answer> answer;
    call_platform_operation(ctx, test::app_origin, "path", c.operation, c.args,
                            [&](Answer given) { answer = std::move(given); });
    // Looked at before the main loop is pumped: an answer already present came within the call
    // itself, a missing one was put off. Both directions are checked, so an operation that starts
    // to wait without need fails too.
    EXPECT_EQ(answer.has_value(), !c.waits) << c.operation << " " << c.args.dump();
    // Brings in the late answers; for the others the condition already holds.
    ASSERT_TRUE(test::pump_until([&] { return answer.has_value(); })) << c.operation;
    ASSERT_TRUE(*answer) << answer->error();
    // The first star opens the optional, the second the expected inside it. Without Wine,
    // `drive_roots` succeeds with an empty array.
    EXPECT_EQ(**answer, c.answer) << c.operation << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace corvane::shell

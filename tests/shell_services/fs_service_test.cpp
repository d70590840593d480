/*
 * Runs file operations by name with JSON arguments on real temporary folders, then checks both the
 * JSON answer and what is left on disk. Calls go through two helpers: ok hands back the value of a
 * call that must succeed, and refused hands back the error text of one that must fail. Both use a
 * KnownFolders with nothing set unless a test passes its own, as the one about protected folders
 * does. That test also calls the service directly, for removals that must be allowed with the same
 * folders set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shell/fs_service.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

const KnownFolders no_folders{};

// A failed call records a test failure but does not stop the test; the caller then gets a null
// JSON value, so its own comparison fails too instead of reading a result that isn't there.
json ok(std::string_view operation, const json& args) {
  auto result = call_fs_service(operation, args, no_folders);
  EXPECT_TRUE(result) << operation << ": " << (result ? "" : result.error());
  return result ? *result : json();
}

// An unexpected success gives an empty text, which matches none of the messages the tests expect.
std::string refused(std::string_view operation, const json& args, const KnownFolders& folders = no_folders) {
  auto result = call_fs_service(operation, args, folders);
  EXPECT_FALSE(result) << operation << " succeeded";
  return result ? "" : result.error();
}

TEST(FsService, WritesReadsListsAndStatsFiles) {
  TempDir dir;
  const std::string base = dir.path().string();
  ok("mkdir", {{"path", base + "/games/cvf/live/Data"}, {"recursive", true}});
  ok("write_file", {{"path", base + "/games/cvf/live/Data/paths.ini"}, {"data", "[paths]\nRegBase=Corvane\n"}});
  // The data may also be a JSON list of numbers, one per byte, which lets a file hold bytes that
  // are no valid text, here a NUL and 0xff.
  ok("write_file", {{"path", base + "/games/cvf/live/game.exe"}, {"data", {0x4d, 0x5a, 0x00, 0xff}}});
  // The length 4 is needed: built from the literal alone, the expected string would end at the NUL
  // and hold only "MZ".
  EXPECT_EQ(read_file(base + "/games/cvf/live/game.exe"), std::string("MZ\0\xff", 4));
  EXPECT_EQ(ok("read_text_file", {{"path", base + "/games/cvf/live/Data/paths.ini"}}), "[paths]\nRegBase=Corvane\n");
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/game.exe"}}), true);
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/missing"}}), false);
  // A path that goes through a regular file is answered with false, like a missing one, and not
  // with an error.
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/game.exe/below-a-file"}}), false);

  auto info = ok("stat", {{"path", base + "/games/cvf/live/game.exe"}});
  EXPECT_EQ(info["size"], 4);
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["isDirectory"], false);
  struct stat expected{};
  ASSERT_EQ(::stat(base.c_str(), &expected), 0);
  EXPECT_EQ(info["dev"], static_cast<std::uint64_t>(expected.st_dev));  // same drive as the folder

  auto entries = ok("read_dir", {{"path", base + "/games/cvf/live"}});
  // The count is checked before the map is built, since two entries of the same name would
  // collapse into one there. The map also makes the check independent of the order in which the
  // folder is read.
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, bool> folders;
  for (const auto& entry : entries) folders[entry["name"]] = entry["isDirectory"];
  EXPECT_EQ(folders, (std::map<std::string, bool>{{"Data", true}, {"game.exe", false}}));
}

TEST(FsService, WriteReplacesCopyAndRenameOverwrite) {
  TempDir dir;
  const std::string a = dir.at("a.txt"), b = dir.at("b.txt"), c = dir.at("c.txt");
  write_file(a, "long old contents");
  // The new text is shorter than the old on purpose: written without truncating, the file would
  // read "newg old contents".
  ok("write_file", {{"path", a}, {"data", "new"}});
  EXPECT_EQ(read_file(a), "new");
  write_file(b, "b");
  ok("copy_file", {{"from", a}, {"to", b}});
  EXPECT_EQ(read_file(b), "new");
  EXPECT_EQ(read_file(a), "new");
  write_file(c, "c");
  ok("rename", {{"from", a}, {"to", c}});
  EXPECT_EQ(read_file(c), "new");
  EXPECT_FALSE(fs::exists(a));
}

TEST(FsService, RemoveTakesFilesAndTreesButNeverFollowsLinks) {
  TempDir dir, outside;
  write_file(outside.at("keep/precious.txt"), "keep me");
  write_file(dir.at("tree/a/b.txt"), "b");
  // The link sits inside the tree to be removed, so a recursive walk that followed it would delete
  // precious.txt in the other temporary folder.
  fs::create_directory_symlink(outside.at("keep"), dir.at("tree/link-to-outside"));

  // Without "recursive" a folder that still has entries is refused, and the tree stays in place
  // for the next call.
  EXPECT_NE(refused("remove", {{"path", dir.at("tree")}}).find("Directory not empty (os error 39)"),
            std::string::npos);
  ok("remove", {{"path", dir.at("tree")}, {"recursive", true}});
  EXPECT_FALSE(fs::exists(dir.at("tree")));
  EXPECT_EQ(read_file(outside.at("keep/precious.txt")), "keep me");

  // A link itself is removed, not what it leads to.
  fs::create_directory_symlink(outside.at("keep"), dir.at("link"));
  ok("remove", {{"path", dir.at("link")}, {"recursive", true}});
  EXPECT_TRUE(fs::exists(outside.at("keep/precious.txt")));
  write_file(dir.at("file"), "x");
  ok("remove", {{"path", dir.at("file")}});
  EXPECT_FALSE(fs::exists(dir.at("file")));
}

TEST(FsService, TheUsersOwnFoldersAndTheirAncestorsAreNeverRemoved) {
  TempDir dir;
  // Only the local-data folder and the documents folder are set, in that order; the remaining
  // fields stay empty.
  const KnownFolders folders{dir.at("home/u/.local/share/com.corvane.launcher"), dir.at("home/u/Documents")};
  write_file(dir.at("home/u/Documents/Corvane/engine.cfg"), "x");
  write_file(dir.at("home/u/.local/share/com.corvane.launcher/games/a/game.exe"), "MZ");
  const std::string protected_text = "': it is or holds the root, home, documents or local-data folder";
  // The paths cover a protected folder itself, with a trailing slash and reached through "..",
  // then folders that merely hold one, up to "/". "Documents/Corvane/.." comes to Documents, so
  // comparing the texts as given would miss it. The error still quotes the path as the caller
  // wrote it.
  for (std::string path : {dir.at("home/u/Documents"), dir.at("home/u/Documents/"), dir.at("home/u/.local"),
                           dir.at("home"), dir.at("home/u/Documents/Corvane/.."), dir.path().string(), std::string("/")})
    EXPECT_EQ(refused("remove", {{"path", path}, {"recursive", true}}, folders), "refusing to remove '" + path + protected_text);
  // A link that leads to a protected folder protects it too.
  fs::create_directory_symlink(dir.at("home/u/Documents"), dir.at("docs-link"));
  // The trailing slash makes the path mean the folder behind the link, whereas a link named
  // without one is removed as a link.
  EXPECT_EQ(refused("remove", {{"path", dir.at("docs-link/")}, {"recursive", true}}, folders),
            "refusing to remove '" + dir.at("docs-link/") + protected_text);
  // Checked here because the first removal below takes this very file.
  EXPECT_TRUE(fs::exists(dir.at("home/u/Documents/Corvane/engine.cfg")));

  // What lies below them is the launcher's to remove.
  EXPECT_TRUE(call_fs_service("remove", {{"path", dir.at("home/u/Documents/Corvane")}, {"recursive", true}}, folders));
  EXPECT_TRUE(call_fs_service("remove", {{"path", dir.at("home/u/.local/share/com.corvane.launcher/games")},
                                         {"recursive", true}}, folders));
  // Removing the games folder must leave the protected folder that held it.
  EXPECT_TRUE(fs::exists(dir.at("home/u/.local/share/com.corvane.launcher")));
}

TEST(FsService, FailuresNameThePathAndTheSystemError) {
  TempDir dir;
  const std::string missing = dir.at("missing/x.txt");
  // Each row is one call with its whole error text. Failures of the system name the path and the
  // error number; the others come from checking the arguments. The NUL row gives its length, 12,
  // because the literal would otherwise stop at "/tmp/a" and pass as an ordinary path. In the byte
  // list, 256 is the first number too large for a byte.
  struct Case {
    const char* operation;
    json args;
    std::string error;
  } cases[] = {
      {"read_text_file", {{"path", missing}},
       "failed to open file '" + missing + "': No such file or directory (os error 2)"},
      {"write_file", {{"path", missing}, {"data", "x"}},
       "failed to create file '" + missing + "': No such file or directory (os error 2)"},
      {"read_dir", {{"path", missing}}, "failed to read folder '" + missing + "': No such file or directory (os error 2)"},
      {"stat", {{"path", missing}}, "failed to read metadata of '" + missing + "': No such file or directory (os error 2)"},
      {"remove", {{"path", missing}}, "failed to remove '" + missing + "': No such file or directory (os error 2)"},
      {"mkdir", {{"path", dir.path().string()}}, "failed to create folder '" + dir.path().string() + "': File exists (os error 17)"},
      {"exists", {{"path", "relative/path"}}, "path is not absolute: relative/path"},
      {"write_file", {{"path", "game.exe"}, {"data", ""}}, "path is not absolute: game.exe"},
      {"exists", {{"path", std::string("/tmp/a\0/../b", 12)}}, "file name contained an unexpected NUL byte"},
      {"write_file", {{"path", dir.at("x")}, {"data", {1, 256}}}, "invalid argument 'data': expected a text or a list of bytes"},
      {"write_file", {{"path", dir.at("x")}}, "missing argument 'data'"},
      {"mkdir", {{"path", dir.at("y")}, {"recursive", "yes"}}, "invalid argument 'recursive': expected true or false"},
      {"read_file", {{"path", dir.at("x")}}, "unknown operation: fs.read_file"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.operation, c.args), c.error) << c.operation;
  // The rows that name x or y have bad arguments or an unknown operation, so they must fail before
  // anything is created.
  EXPECT_FALSE(fs::exists(dir.at("x")));
  EXPECT_FALSE(fs::exists(dir.at("y")));
}

TEST(FsService, TextThatIsNotUtf8ComesBackWithReplacementCharacters) {
  TempDir dir;
  // The byte 0xe9 opens a three-byte sequence in UTF-8, but a space follows, so that one byte is
  // replaced and the space is kept. The pair 0xc3 0xa9 is valid and comes back unchanged.
  write_file(dir.at("latin1.cfg"), "Caf\xe9 ok \xc3\xa9");
  EXPECT_EQ(ok("read_text_file", {{"path", dir.at("latin1.cfg")}}), "Caf\xEF\xBF\xBD ok \xc3\xa9");
  EXPECT_EQ(valid_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
  // After 0xed the second byte may be at most 0x9f, so 0xa0 does not continue it, and each of the
  // three bytes gets its own replacement character.
  EXPECT_EQ(valid_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(valid_utf8("\xf0\x9f\x8e\xae"), "\xf0\x9f\x8e\xae");
}

}  // namespace
}  // namespace corvane::shell

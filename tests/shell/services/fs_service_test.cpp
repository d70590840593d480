/*
 * Runs the `fs` operations against real temporary folders and checks both the answers and what is
 * left on disk. Tests go through `call_fs_service`: `ok` expects a success and hands back its
 * JSON, `refused` expects a failure and hands back its text. The first half covers plain use,
 * protected folders and error texts. The second half covers how `write_file` replaces a file: on a
 * full disk, through links, as an ordinary account, beside leftover temporaries and with several
 * writers at once, with `names_in` showing which names stay in the folder.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "os/leftovers.hpp"
#include "os/replace_file.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/services/platform_services.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

const KnownFolders no_folders{};

// Answers with either the operation's JSON or an error text; `ok` and `refused` each insist on one
// of the two.
Answer call_fs_service(std::string_view operation, const json& args, const KnownFolders& folders) {
  return answer_operation_here("fs", operation, OperationCall{args, folders, "", nullptr, {}});
}

// A failure is recorded without ending the test, and a null JSON value is returned, so the
// comparisons that follow fail too instead of reading a missing result.
json ok(std::string_view operation, const json& args) {
  auto result = call_fs_service(operation, args, no_folders);
  EXPECT_TRUE(result) << operation << ": " << (result ? "" : result.error());
  return result ? *result : json();
}

// An unexpected success gives an empty text, which then also fails the caller's comparison with
// the expected error.
std::string refused(std::string_view operation, const json& args, const KnownFolders& folders = no_folders) {
  auto result = call_fs_service(operation, args, folders);
  EXPECT_FALSE(result) << operation << " succeeded";
  return result ? "" : result.error();
}

TEST(FsService, WritesReadsListsAndStatsFiles) {
  TempDir dir;
  const std::string base = dir.path().string();
  // Several levels are missing here, and `recursive` makes them all in one call. The later writes
  // rely on this, since `write_file` does not create parent folders.
  ok("mkdir", {{"path", base + "/games/cvf/live/Data"}, {"recursive", true}});
  ok("write_file", {{"path", base + "/games/cvf/live/Data/paths.ini"}, {"data", "[paths]\nRegBase=Corvane\n"}});
  // `data` may be a string or an array of byte values. The array carries 0x00 and 0xff, which a
  // text path could cut short or re-encode; the expected string needs its explicit length of 4 for
  // the same reason.
  ok("write_file", {{"path", base + "/games/cvf/live/game.exe"}, {"data", {0x4d, 0x5a, 0x00, 0xff}}});
  EXPECT_EQ(read_file(base + "/games/cvf/live/game.exe"), std::string("MZ\0\xff", 4));
  EXPECT_EQ(ok("read_text_file", {{"path", base + "/games/cvf/live/Data/paths.ini"}}), "[paths]\nRegBase=Corvane\n");
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/game.exe"}}), true);
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/missing"}}), false);
  // A path that runs through a regular file makes the system report something other than a missing
  // file, yet the answer must still be a plain false and not an error.
  EXPECT_EQ(ok("exists", {{"path", base + "/games/cvf/live/game.exe/below-a-file"}}), false);

  auto info = ok("stat", {{"path", base + "/games/cvf/live/game.exe"}});
  EXPECT_EQ(info["size"], 4);
  EXPECT_EQ(info["isFile"], true);
  EXPECT_EQ(info["isDirectory"], false);
  struct stat expected {};
  ASSERT_EQ(::stat(base.c_str(), &expected), 0);
  EXPECT_EQ(info["dev"], static_cast<std::uint64_t>(expected.st_dev));  // same drive as the folder

  auto entries = ok("read_dir", {{"path", base + "/games/cvf/live"}});
  ASSERT_EQ(entries.size(), 2u);
  // Folder entries come in no fixed order, so they are gathered in a map before the comparison.
  std::map<std::string, bool> folders;
  for (const auto& entry : entries) folders[entry["name"]] = entry["isDirectory"];
  EXPECT_EQ(folders, (std::map<std::string, bool>{{"Data", true}, {"game.exe", false}}));
}

TEST(FsService, WriteReplacesCopyAndRenameOverwrite) {
  TempDir dir;
  const std::string a = dir.at("a.txt"), b = dir.at("b.txt"), c = dir.at("c.txt");
  // The old contents are longer than the new, so a write that failed to drop the old tail would
  // show up as extra text.
  write_file(a, "long old contents");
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
  // `outside` is a separate temporary folder, so it can lose its file only if a removal follows a
  // link out of `dir`.
  TempDir dir, outside;
  write_file(outside.at("keep/precious.txt"), "keep me");
  write_file(dir.at("tree/a/b.txt"), "b");
  fs::create_directory_symlink(outside.at("keep"), dir.at("tree/link-to-outside"));

  // Without `recursive` a folder that still has entries is refused, and the tree stays complete
  // for the recursive removal on the next line.
  EXPECT_NE(refused("remove", {{"path", dir.at("tree")}}).find("Directory not empty (os error 39)"), std::string::npos);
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
  // The first two fields are the local-data and documents folders. Both lie below home/u, so
  // removing `home`, or the temporary folder that holds it, would take them along.
  const KnownFolders folders{dir.at("home/u/.local/share/com.corvane.launcher"), dir.at("home/u/Documents"), {}, {}};
  write_file(dir.at("home/u/Documents/Corvane/engine.cfg"), "x");
  write_file(dir.at("home/u/.local/share/com.corvane.launcher/games/a/game.exe"), "MZ");
  const std::string protected_text = "': it is or holds the root, home, documents or local-data folder";
  // The spellings matter as much as the folders: a trailing slash, and `Documents/Corvane/..`,
  // which leads back to Documents. Comparing the plain text of the paths would miss both. The
  // refusal repeats the path just as it was given.
  for (std::string path :
       {dir.at("home/u/Documents"), dir.at("home/u/Documents/"), dir.at("home/u/.local"), dir.at("home"),
        dir.at("home/u/Documents/Corvane/.."), dir.path().string(), std::string("/")})
    EXPECT_EQ(refused("remove", {{"path", path}, {"recursive", true}}, folders),
              "refusing to remove '" + path + protected_text);
  // A link that leads to a protected folder protects it too.
  fs::create_directory_symlink(dir.at("home/u/Documents"), dir.at("docs-link"));
  // The trailing slash makes the path lead through the link to Documents itself, so this is judged
  // as the folder and not as the link.
  EXPECT_EQ(refused("remove", {{"path", dir.at("docs-link/")}, {"recursive", true}}, folders),
            "refusing to remove '" + dir.at("docs-link/") + protected_text);
  EXPECT_TRUE(fs::exists(dir.at("home/u/Documents/Corvane/engine.cfg")));

  // What lies below them is the launcher's to remove.
  EXPECT_TRUE(call_fs_service("remove", {{"path", dir.at("home/u/Documents/Corvane")}, {"recursive", true}}, folders));
  EXPECT_TRUE(call_fs_service("remove",
                              {{"path", dir.at("home/u/.local/share/com.corvane.launcher/games")}, {"recursive", true}},
                              folders));
  // Only `games` went; the local-data folder above it is still there.
  EXPECT_TRUE(fs::exists(dir.at("home/u/.local/share/com.corvane.launcher")));
}

TEST(FsService, TheUsersDocumentsAndTheGamesWorldsDrivesAreKeptToo) {
  // The games' Documents is the home here (a home without a Documents folder);
  // the user's own documents folder is another one, and the Wine prefix's
  // drive_c is C:\ of the games' world.
  TempDir dir;
  const std::string prefix = dir.at("data/wineprefix");
  // The fields are, in order, local data, the games' Documents, the user's own documents folder
  // and the list of drive roots.
  const KnownFolders folders{dir.at("data"), dir.at("home"), dir.at("papers"), {prefix + "/drive_c", dir.at("disc")}};
  write_file(dir.at("papers/letter.txt"), "x");
  write_file(prefix + "/drive_c/windows/win.ini", "x");
  write_file(prefix + "/drive_c/Games/Outrider/game.exe", "MZ");
  write_file(dir.at("disc/setup.exe"), "MZ");
  const std::string protected_text = "': it is or holds the root, home, documents or local-data folder";
  // `prefix` is not listed itself but holds the drive_c root, so it is refused as an ancestor. The
  // second drive shows that each entry of the list counts.
  for (const std::string& path : {dir.at("papers"), prefix + "/drive_c", prefix + "/drive_c/", prefix, dir.at("disc")})
    EXPECT_EQ(refused("remove", {{"path", path}, {"recursive", true}}, folders),
              "refusing to remove '" + path + protected_text);
  EXPECT_TRUE(fs::exists(prefix + "/drive_c/windows/win.ini"));
  EXPECT_TRUE(fs::exists(dir.at("papers/letter.txt")));
  // A game's folder below a drive root goes.
  EXPECT_TRUE(call_fs_service("remove", {{"path", prefix + "/drive_c/Games/Outrider"}, {"recursive", true}}, folders));
  EXPECT_FALSE(fs::exists(prefix + "/drive_c/Games/Outrider"));
}

TEST(FsService, FailuresNameThePathAndTheSystemError) {
  TempDir dir;
  const std::string missing = dir.at("missing/x.txt");
  // Each case is one refused call and its whole error text. Paths with a NUL are built with an
  // explicit length, such as 12 for the 6 characters of `/tmp/a`, the NUL and the 5 of `/../b`.
  // They must be refused because a system call would stop reading at the NUL and act on `/tmp/a`,
  // a different path from the one given.
  struct Case {
    const char* operation;
    json args;
    std::string error;
  } cases[] = {
      {"read_text_file",
       {{"path", missing}},
       "failed to open file '" + missing + "': No such file or directory (os error 2)"},
      {"write_file",
       {{"path", missing}, {"data", "x"}},
       "failed to create file '" + missing + "': No such file or directory (os error 2)"},
      {"read_dir",
       {{"path", missing}},
       "failed to read folder '" + missing + "': No such file or directory (os error 2)"},
      {"stat",
       {{"path", missing}},
       "failed to read metadata of '" + missing + "': No such file or directory (os error 2)"},
      {"remove", {{"path", missing}}, "failed to remove '" + missing + "': No such file or directory (os error 2)"},
      {"mkdir",
       {{"path", dir.path().string()}},
       "failed to create folder '" + dir.path().string() + "': File exists (os error 17)"},
      {"exists", {{"path", "relative/path"}}, "path is not absolute: relative/path"},
      {"write_file", {{"path", "game.exe"}, {"data", ""}}, "path is not absolute: game.exe"},
      {"exists", {{"path", std::string("/tmp/a\0/../b", 12)}}, "strings passed to WinAPI cannot contain NULs"},
      {"write_file",
       {{"path", dir.at("x") + std::string("\0/../y", 6)}, {"data", "x"}},
       "strings passed to WinAPI cannot contain NULs"},
      {"write_file",
       {{"path", dir.at("x")}, {"data", {1, 256}}},
       "invalid args `data` for operation `fs.write_file`: invalid value: integer `256`, expected a byte"},
      {"write_file",
       {{"path", dir.at("x")}, {"data", {1, "2"}}},
       "invalid args `data` for operation `fs.write_file`: invalid type: string \"2\", expected a byte"},
      {"write_file",
       {{"path", dir.at("x")}, {"data", 7}},
       "invalid args `data` for operation `fs.write_file`: invalid type: integer `7`, expected a string or a sequence "
       "of "
       "bytes"},
      {"write_file",
       {{"path", dir.at("x")}},
       "invalid args `data` for operation `fs.write_file`: operation fs.write_file missing required key data"},
      {"mkdir",
       {{"path", dir.at("y")}, {"recursive", "yes"}},
       "invalid args `recursive` for operation `fs.mkdir`: invalid type: string \"yes\", expected a boolean"},
      {"read_file", {{"path", dir.at("x")}}, "unknown operation: fs.read_file"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.operation, c.args), c.error) << c.operation;
  // Several refused calls named x or y in an existing folder, where a write or mkdir could have
  // worked. Neither name may appear, so the arguments must be checked before the disk is touched.
  EXPECT_FALSE(fs::exists(dir.at("x")));
  EXPECT_FALSE(fs::exists(dir.at("y")));
}

TEST(FsService, TextThatIsNotUtf8ComesBackWithReplacementCharacters) {
  TempDir dir;
  // 0xe9 would open a three-byte UTF-8 sequence, but a space follows, so that one byte becomes
  // U+FFFD (EF BF BD) and the space is kept. The valid pair c3 a9 passes unchanged.
  write_file(dir.at("latin1.cfg"), "Caf\xe9 ok \xc3\xa9");
  EXPECT_EQ(ok("read_text_file", {{"path", dir.at("latin1.cfg")}}), "Caf\xEF\xBF\xBD ok \xc3\xa9");
  // Each byte that cannot be part of a valid sequence gets a replacement of its own: two bytes
  // here give two, and the three bytes of the surrogate below give three.
  EXPECT_EQ(valid_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong "/"
  EXPECT_EQ(valid_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(valid_utf8("\xf0\x9f\x8e\xae"), "\xf0\x9f\x8e\xae");
}

// A small tmpfs of its own, so that the disk really runs full.
class SmallFilesystem {
 public:
  // Mounting needs privileges that a test run may lack. A failure is therefore kept in `mounted_`
  // and `why_` for the caller to skip on, and is not thrown. A size of "64k" becomes the mount
  // option "size=64k".
  explicit SmallFilesystem(const std::string& where, const char* size) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallFilesystem() {
    // MNT_DETACH takes the mount out of the tree at once even if something still has a file open
    // on it.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string why_;
};

// Hidden names are included, which is how a leftover temporary would be noticed. A folder that
// cannot be read throws.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(FsService, AWriteOnAFullDiskLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string disk = dir.at("disk");
  // Declared after `dir`, so it is unmounted before `dir` is destroyed.
  SmallFilesystem small(disk, "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why();
  const std::string settings = disk + "/engine.cfg";
  const std::string old_settings = "r_width 1920\nr_height 1080\n";
  write_file(settings, old_settings);
  {
    // Fill what is left of the disk.
    std::ofstream filler(disk + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Flushing after each block sends it to the disk at once, so the loop ends when the disk
    // refuses a block and not when a buffer happens to spill.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  // The new contents are 32 KiB. Old and new together fit in the 64 KiB disk once the filler is
  // gone, so the second write has room to keep both until the replacement is done.
  const std::string new_settings(32 * 1024, 's');
  const std::string error = refused("write_file", {{"path", settings}, {"data", new_settings}});
  EXPECT_NE(error.find("No space left on device (os error 28)"), std::string::npos) << error;
  // With a start position of 0, `rfind` matches only at the very start. The check stops at the
  // common prefix because the full disk may be met at more than one step of the write.
  EXPECT_EQ(error.rfind("failed to ", 0), 0u) << error;
  EXPECT_EQ(read_file(settings), old_settings);
  EXPECT_EQ(names_in(disk), (std::set<std::string>{"engine.cfg", "filler"}));  // no temporary left behind

  // With room again the same write replaces the file whole.
  fs::remove(disk + "/filler");
  ok("write_file", {{"path", settings}, {"data", new_settings}});
  EXPECT_EQ(read_file(settings), new_settings);
  EXPECT_EQ(names_in(disk), (std::set<std::string>{"engine.cfg"}));
}

TEST(FsService, AReplacedFileKeepsItsModeAndALinkKeepsPointingAtIt) {
  TempDir dir;
  write_file(dir.at("private.cfg"), "old");
  // Mode 0640 differs from what a newly made file gets under the usual umask, so a replacement
  // that did not carry the mode over would be seen.
  fs::permissions(dir.at("private.cfg"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file(dir.at("real/paths.ini"), "old");
  fs::create_symlink(dir.at("real/paths.ini"), dir.at("paths-link.ini"));

  ok("write_file", {{"path", dir.at("private.cfg")}, {"data", "new"}});
  ok("write_file", {{"path", dir.at("paths-link.ini")}, {"data", "[paths]"}});
  ok("write_file", {{"path", dir.at("fresh.txt")}, {"data", "fresh"}});

  EXPECT_EQ(read_file(dir.at("private.cfg")), "new");
  EXPECT_EQ(fs::status(dir.at("private.cfg")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(dir.at("paths-link.ini")));
  EXPECT_EQ(read_file(dir.at("real/paths.ini")), "[paths]");
  EXPECT_EQ(read_file(dir.at("fresh.txt")), "fresh");
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the ordinary creation mode: with a umask of 022, 0666 & ~022 is 0644. A
  // temporary made with tighter permissions must not pass them on.
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir.at("fresh.txt")).permissions()), 0666 & ~mask);
  EXPECT_EQ(names_in(dir.path().string()),
            (std::set<std::string>{"private.cfg", "real", "paths-link.ini", "fresh.txt"}));
  EXPECT_EQ(refused("write_file", {{"path", dir.at("real")}, {"data", "x"}}),
            "failed to create file '" + dir.at("real") + "': Is a directory (os error 21)");
}

// Runs `write` as an ordinary account when we are root (root writes in
// folders whose modes forbid it, so the case would show nothing). Answers
// the write's error text, "" on success, or nullopt with `why` when no
// ordinary account can be used here.
std::optional<std::string> as_ordinary_user(const std::function<std::string()>& write, std::string& why) {
  std::string text;
  if (::geteuid() != 0) {
    text = write();
  } else {
    // Looked up before the fork, so a missing account is reported without starting a child.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      why = "there is no account 'nobody' to drop to";
      return std::nullopt;
    }
    int report[2];
    if (::pipe(report) != 0) {
      why = "no pipe";
      return std::nullopt;
    }
    // Giving up root for good cannot be undone, so it happens in a child and the test itself stays
    // root. The child leaves through `_exit`, which runs no destructors, so the temporary folder
    // stays for the parent to check.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      // The leading \x01 marks a text that says why the case could not run, as opposed to an error
      // from the write. It is sent unless every step of the account change succeeds.
      std::string answer = "\x01the account nobody cannot be taken here";
      // The order counts: groups and group id go first, because after `setresuid` the process no
      // longer has the right to change them. Real, effective and saved ids are all set, leaving no
      // way back to root.
      if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
          ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0)
        answer = write();
      (void)!::write(report[1], answer.data(), answer.size());
      ::_exit(0);
    }
    ::close(report[1]);
    char buffer[512];
    // Reading ends when the last write end is closed, which is why the parent closes its own copy
    // first. Waiting for the child comes after the reading, so a child with a long text cannot
    // block on a full pipe.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // Covers both ways here: the child's marker, and the same marker from a `write` that ran
  // directly in this process.
  if (text.starts_with('\x01')) {
    why = text.substr(1);
    return std::nullopt;
  }
  return text;
}

// What a write leaves on disk where the user set something up. Each case:
// how the place looks before, the path written, and what must hold after.
TEST(FsService, AWriteKeepsWhatTheUserSetUp) {
  // `set_up` prepares the place, `written` is the path relative to the temporary folder, and
  // `check` looks at the result. `check` runs in the test's own process even when the write ran as
  // another account, so its failures are counted.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> set_up;
    const char* written;
    bool as_ordinary_user;
    std::function<void(const TempDir&)> check;
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const Case cases[] = {
      {"dangling link: the file it names is made, the link stays",
       [](const TempDir& d) {
         fs::create_directories(d.at("settings"));
         // A relative link target is read from the link's own folder: game/../settings/engine.cfg
         // is settings/engine.cfg. Resolving it from the working directory would miss it.
         fs::create_symlink("../settings/engine.cfg", d.at("game/engine.cfg"));
       },
       "game/engine.cfg", false,
       [&](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.at("game/engine.cfg")));
         EXPECT_EQ(read_file(d.at("settings/engine.cfg")), "new");
         EXPECT_EQ(static_cast<mode_t>(fs::status(d.at("settings/engine.cfg")).permissions()), 0666 & ~mask);
         EXPECT_EQ(names_in(d.at("game")), (std::set<std::string>{"engine.cfg"}));
         EXPECT_EQ(names_in(d.at("settings")), (std::set<std::string>{"engine.cfg"}));
       }},
      {"link to a file elsewhere: that file takes the bytes, the link stays",
       [](const TempDir& d) {
         write_file(d.at("elsewhere/paths.ini"), "old");
         // Two links in a row: game/paths.ini leads to elsewhere/link-to-paths.ini, which leads to
         // elsewhere/paths.ini. Following only the first would put a regular file in place of the
         // second link.
         fs::create_symlink(d.at("elsewhere/link-to-paths.ini"), d.at("game/paths.ini"));
         fs::create_symlink(d.at("elsewhere/paths.ini"), d.at("elsewhere/link-to-paths.ini"));
       },
       "game/paths.ini", false,
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.at("game/paths.ini")));
         EXPECT_TRUE(fs::is_symlink(d.at("elsewhere/link-to-paths.ini")));
         EXPECT_EQ(read_file(d.at("elsewhere/paths.ini")), "new");
         EXPECT_EQ(names_in(d.at("elsewhere")), (std::set<std::string>{"paths.ini", "link-to-paths.ini"}));
       }},
      {"folder not writable, file writable: written in place",
       [](const TempDir& d) {
         write_file(d.at("locked/engine.cfg"), "old settings");
         // The file may be written by anyone, but its folder allows no new names, so a temporary
         // beside it cannot be made and the file has to be rewritten in place.
         fs::permissions(d.at("locked/engine.cfg"), static_cast<fs::perms>(0666));
         // Opens the temporary folder for passage, as the write may run as another account.
         // Locking `locked` comes last, since nothing can be created in it afterwards by an
         // ordinary user.
         fs::permissions(d.path(), static_cast<fs::perms>(0755));
         fs::permissions(d.at("locked"), static_cast<fs::perms>(0555));
       },
       "locked/engine.cfg", true,
       [](const TempDir& d) {
         // "new" is shorter than "old settings", so an in-place write that did not cut the file
         // would leave the old tail.
         EXPECT_EQ(read_file(d.at("locked/engine.cfg")), "new");
         EXPECT_EQ(names_in(d.at("locked")), (std::set<std::string>{"engine.cfg"}));
         // Makes the folder writable again, or an ordinary user could not delete what is in it.
         fs::permissions(d.at("locked"), static_cast<fs::perms>(0755));
       }},
      {"file mode 0600: kept",
       [](const TempDir& d) {
         write_file(d.at("private.cfg"), "old");
         fs::permissions(d.at("private.cfg"), static_cast<fs::perms>(0600));
       },
       "private.cfg", false,
       [](const TempDir& d) {
         EXPECT_EQ(read_file(d.at("private.cfg")), "new");
         EXPECT_EQ(static_cast<mode_t>(fs::status(d.at("private.cfg")).permissions()), 0600u);
       }},
      {"hard link (a backup made with links): the name written takes the bytes, the backup keeps the old",
       [](const TempDir& d) {
         write_file(d.at("game/engine.cfg"), "old");
         fs::create_directories(d.at("backup"));
         // Both names share one file, so writing into it in place would change the backup as well.
         // The link count checked afterwards falls from 2 to 1 once the written name has a file of
         // its own.
         fs::create_hard_link(d.at("game/engine.cfg"), d.at("backup/engine.cfg"));
       },
       "game/engine.cfg", false,
       [](const TempDir& d) {
         EXPECT_EQ(read_file(d.at("game/engine.cfg")), "new");
         EXPECT_EQ(read_file(d.at("backup/engine.cfg")), "old");
         EXPECT_EQ(fs::hard_link_count(d.at("backup/engine.cfg")), 1u);
         EXPECT_EQ(names_in(d.at("game")), (std::set<std::string>{"engine.cfg"}));
       }},
  };
  // Gathers the cases that could not run, so that the others are still checked before the test
  // reports itself as skipped.
  std::string not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.at("game"));
    c.set_up(dir);
    const std::string path = dir.at(c.written);
    auto write = [&] {
      // `access` asks with the real user id, which the child has changed along with the others, so
      // the answer holds for the account doing the write.
      if (::access(dir.path().c_str(), X_OK) != 0)
        return "\x01the test folder cannot be reached as an ordinary account: " + dir.path().string();
      auto result = call_fs_service("write_file", {{"path", path}, {"data", "new"}}, no_folders);
      return result ? std::string() : result.error();
    };
    std::string why;
    // Nullopt means the case did not run, while an empty text means the write succeeded.
    const auto error = c.as_ordinary_user ? as_ordinary_user(write, why) : std::optional<std::string>(write());
    if (!error) {
      not_run += std::string(c.name) + ": " + why + "; ";
      continue;
    }
    EXPECT_EQ(*error, "");
    // The filesystem calls in the checks throw on a missing path. Catching here turns that into a
    // failure of this one case and lets the rest go on.
    try {
      c.check(dir);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run;
}

// A temporary that a killed run left beside the file goes with the next
// write in that folder; one that a running write holds stays, and so do
// names that only look like ours.
TEST(FsService, AWriteRemovesTheTemporariesAKilledRunLeft) {
  TempDir dir;
  write_file(dir.at("engine.cfg"), "old");
  // Of the four names beside engine.cfg only this one should go: it has twelve lower-case letters
  // and digits after the prefix, and nobody holds it. `notes` is too short, and the capitals in
  // the last name do not match.
  write_file(dir.at(".corvane-0a1b2c3d4e5f.tmp"), std::string(4096, 'x'));
  write_file(dir.at(".corvane-zz99zz99zz99.tmp"), "being written");
  write_file(dir.at(".corvane-notes.tmp"), "not one of ours");
  write_file(dir.at(".corvane-0A1B2C3D4E5F.tmp"), "not one of ours");
  // An flock belongs to the open file and not to the process, so this lock also stands against a
  // clean-up that opens the file itself within the same process. It is held until after the write.
  const int held = ::open(dir.at(".corvane-zz99zz99zz99.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ok("write_file", {{"path", dir.at("engine.cfg")}, {"data", "new"}});
  ::close(held);
  EXPECT_EQ(read_file(dir.at("engine.cfg")), "new");
  EXPECT_EQ(names_in(dir.path().string()), (std::set<std::string>{"engine.cfg", ".corvane-zz99zz99zz99.tmp",
                                                                  ".corvane-notes.tmp", ".corvane-0A1B2C3D4E5F.tmp"}));
}

// Writers of one folder at once, in threads of one process and in two
// processes: every write succeeds, the file holds one writer's bytes whole,
// and no temporary is left. A writer's clean-up of what killed runs left
// must never take a temporary that another writer is still using.
TEST(FsService, WritesAtOnceAllSucceedAndLeaveOneWholeFile) {
  struct Case {
    const char* name;
    // `threads` and `writes` count per process and per thread: one process with four threads of
    // 300 writes makes 1200 in all, and so do two processes with one thread of 600.
    int processes;
    int threads;
    bool one_file;  // else each writer has a file of its own in the folder
    int writes;
    bool sweeping;  // a clean-up of leftovers runs in the folder all the while
  };
  const Case cases[] = {
      {"four threads, one file", 1, 4, true, 300, false},
      {"two processes, one file", 2, 1, true, 600, false},
      {"four threads, a file each in one folder", 1, 4, false, 300, false},
      {"two threads, one file, a clean-up all the while", 1, 2, true, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto target_of = [&](int writer) { return dir.at(c.one_file ? "engine.cfg" : "file-" + std::to_string(writer)); };
    // Writer 0 writes 8192 times 'a', writer 1 as many 'b', and so on, so a mixture of two writers
    // or a short file equals none of them.
    auto content_of = [](int writer) { return std::string(8192, static_cast<char>('a' + writer)); };
    // Each writer answers its failures as text, one per line.
    auto run_writer = [&](int writer) {
      // Failures travel as text because a writer may run in a forked child, where a failed
      // expectation would not reach the parent's results.
      std::string failures;
      for (int i = 0; i < c.writes; ++i) {
        auto result =
            call_fs_service("write_file", {{"path", target_of(writer)}, {"data", content_of(writer)}}, no_folders);
        if (!result) failures += result.error() + "\n";
      }
      return failures;
    };
    auto run_threads = [&](int first) {
      // Sized up front with one slot per thread, so the threads never touch the same element and
      // need no lock.
      std::vector<std::string> failures(static_cast<std::size_t>(c.threads));
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t)
        threads.emplace_back([&, t] { failures[static_cast<std::size_t>(t)] = run_writer(first + t); });
      for (auto& thread : threads) thread.join();
      std::string all;
      for (const auto& text : failures) all += text;
      return all;
    };
    std::atomic<bool> writing{true};
    // The thread is started for every case but leaves its loop at once unless the case asks for
    // sweeping.
    std::thread sweeper([&] {
      while (c.sweeping && writing) os::remove_leftovers(dir.path().string(), os::is_replacement_temporary);
    });
    std::string failures;
    if (c.processes == 1) {
      failures = run_threads(0);
      writing = false;
      sweeper.join();
    } else {
      // The sweeper is joined before the fork. A child keeps only the thread that forked, and a
      // lock held by another thread at that moment would stay locked in it for good.
      writing = false;
      sweeper.join();
      std::vector<std::pair<pid_t, int>> children;
      for (int p = 0; p < c.processes; ++p) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::close(report[0]);
          // Numbers the writers across processes: with one thread each, process 0 runs writer 0
          // and process 1 runs writer 1.
          const std::string text = run_threads(p * c.threads);
          for (std::size_t done = 0; done < text.size();) {
            // A pipe may take fewer bytes than offered, so the rest is sent in further rounds.
            const ssize_t wrote = ::write(report[1], text.data() + done, text.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
          }
          ::_exit(0);
        }
        ::close(report[1]);
        // All children are started before any is read, so that they write at the same time. The
        // parent has already closed its write end, so the next child does not inherit it and hold
        // off the end of this child's output.
        children.emplace_back(child, report[0]);
      }
      for (auto [child, from] : children) {
        char buffer[4096];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;)
          failures.append(buffer, static_cast<std::size_t>(got));
        ::close(from);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
    // Each failure was ended with a newline, so the newlines count the failed writes.
    const auto failed = std::count(failures.begin(), failures.end(), '\n');
    EXPECT_EQ(failed, 0) << "the first: " << failures.substr(0, failures.find('\n'));
    std::set<std::string> expected_names;
    const int writers = c.processes * c.threads;
    for (int w = 0; w < (c.one_file ? 1 : writers); ++w) {
      const std::string target = target_of(w);
      expected_names.insert(fs::path(target).filename().string());
      const std::string content = read_file(target);
      bool whole = false;
      // Which writer comes last is left to chance, so the contents of any one of them will do, as
      // long as they are whole.
      for (int writer = 0; writer < writers; ++writer) whole = whole || content == content_of(writer);
      EXPECT_TRUE(whole) << target << " holds " << content.size() << " bytes of no one writer";
    }
    EXPECT_EQ(names_in(dir.path().string()), expected_names);
  }
}

}  // namespace
}  // namespace corvane::shell

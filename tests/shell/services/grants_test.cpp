/*
 * Checks the judgement of calls made by a window: `judge_call` takes a grant table, the known
 * folders, the caller and the operation with its arguments, and answers with success or a refusal
 * text. A table of cases pins the stock grants for the local `main` window, for another window and
 * for remote content. The remaining tests take the parts one by one: the scheme of local content,
 * path patterns with folder placeholders, deny entries in a changed table, and globs.
 */
#include <gtest/gtest.h>

#include "shell/services/grants.hpp"
#include "shell/services/platform_services.hpp"

namespace corvane::shell {
namespace {

using nlohmann::json;

// Fixed paths that need not exist: they only give the placeholders $APPLOCALDATA and $DOCUMENT
// something to stand for.
const KnownFolders folders{"/home/u/.local/share/com.corvane.launcher", "/home/u/Documents", {}, {}};
const Caller main_local{"main", "", true};

// One call and its expected verdict. `what` appears in the failure message, to tell the rows
// apart.
struct JudgeCase {
  const char* what;
  Caller caller;
  const char* service;
  const char* operation;
  json args;
  const char* refusal;  // nullptr: admitted
};

class JudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTable, AdmitsExactlyTheGrantedOperations) {
  const auto& c = GetParam();
  // Uses the unchanged table from `main_window_grants`, so a change to the stock grants shows up
  // as a failing row here.
  auto judged = judge_call(main_window_grants(), folders, c.caller, c.service, c.operation, c.args);
  if (c.refusal) {
    // Fatal, because the error text on the next line may only be read when the call was refused.
    ASSERT_FALSE(judged) << c.what;
    EXPECT_EQ(judged.error(), c.refusal) << c.what;
  } else {
    EXPECT_TRUE(judged) << c.what << ": " << (judged ? "" : judged.error());
  }
}

// This caller differs from `main_local` only in the window's name, and the next one only in the
// last flag, so a refusal can be traced to that single difference.
const Caller other_window{"settings", "", true};
const Caller remote_page{"main", "", false};

// Rows with nullptr must be admitted, the others refused with exactly the text given. Only the
// exact program name `cmd` passes: `CMD` and `/usr/bin/cmd` are both refused. The rows for other
// callers repeat operations that the local main window may use, and are refused by operation name
// before program or path comes into the answer. Calls without arguments pass json::object(), since
// a bare {} would be null.
INSTANTIATE_TEST_SUITE_P(
    Grants, JudgeTable,
    ::testing::Values(
        JudgeCase{"path join", main_local, "path", "join", {{"parts", {"a"}}}, nullptr},
        JudgeCase{"path dirname", main_local, "path", "dirname", {{"path", "/a/b"}}, nullptr},
        JudgeCase{"path resolve", main_local, "path", "resolve_directory", {{"directory", "Document"}}, nullptr},
        JudgeCase{"event listen", main_local, "event", "listen", {{"event", "download-progress"}}, nullptr},
        JudgeCase{"event unlisten", main_local, "event", "unlisten", {{"event", "x"}, {"id", 1}}, nullptr},
        JudgeCase{"monitor", main_local, "window", "current_monitor", json::object(), nullptr},
        JudgeCase{"dialog", main_local, "dialog", "open", json::object(), nullptr},
        JudgeCase{"update check", main_local, "updater", "check", json::object(), nullptr},
        JudgeCase{"update install", main_local, "updater", "download_and_install", json::object(), nullptr},
        JudgeCase{"credential", main_local, "credential", "get", json::object(), nullptr},
        JudgeCase{"exists outside the known folders", main_local, "fs", "exists", {{"path", "/mnt/d/Games"}}, nullptr},
        JudgeCase{"write on another drive", main_local, "fs", "write_file", {{"path", "/media/usb/x"}}, nullptr},
        JudgeCase{"rename from and to", main_local, "fs", "rename", {{"from", "/a"}, {"to", "/b"}}, nullptr},
        JudgeCase{"read documents", main_local, "fs", "read_text_file", {{"path", "/home/u/Documents/c.cfg"}}, nullptr},
        JudgeCase{"stat anywhere", main_local, "fs", "stat", {{"path", "/mnt/d/Games/game.exe"}}, nullptr},
        JudgeCase{"list a folder", main_local, "fs", "read_dir", {{"path", "/srv/games"}}, nullptr},
        JudgeCase{
            "make a folder", main_local, "fs", "mkdir", {{"path", "/media/usb/games"}, {"recursive", true}}, nullptr},
        JudgeCase{
            "copy across drives", main_local, "fs", "copy_file", {{"from", "/mnt/d/a"}, {"to", "/home/u/b"}}, nullptr},
        JudgeCase{"remove in local data",
                  main_local,
                  "fs",
                  "remove",
                  {{"path", "/home/u/.local/share/com.corvane.launcher/games/x"}, {"recursive", true}},
                  nullptr},
        JudgeCase{"exists in local data",
                  main_local,
                  "fs",
                  "exists",
                  {{"path", "/home/u/.local/share/com.corvane.launcher"}},
                  nullptr},
        JudgeCase{"execute cmd", main_local, "shell", "execute", {{"program", "cmd"}, {"args", {"/c", "x"}}}, nullptr},
        JudgeCase{"spawn cmd", main_local, "shell", "spawn", {{"program", "cmd"}, {"args", json::array()}}, nullptr},
        // Operations outside the table.
        JudgeCase{"fs read_file", main_local, "fs", "read_file", {{"path", "/etc/passwd"}}, "fs.read_file not allowed"},
        JudgeCase{"fs write_text_file",
                  main_local,
                  "fs",
                  "write_text_file",
                  {{"path", "/x"}},
                  "fs.write_text_file not allowed"},
        JudgeCase{"shell kill", main_local, "shell", "kill", {{"pid", 1}}, "shell.kill not allowed"},
        JudgeCase{"shell open", main_local, "shell", "open", {{"path", "/x"}}, "shell.open not allowed"},
        JudgeCase{"menu", main_local, "menu", "new", json::object(), "menu.new not allowed"},
        JudgeCase{"dialog save", main_local, "dialog", "save", json::object(), "dialog.save not allowed"},
        JudgeCase{"window close", main_local, "window", "close", json::object(), "window.close not allowed"},
        JudgeCase{"emit", main_local, "event", "emit", {{"event", "x"}}, "event.emit not allowed"},
        // Programs other than cmd.
        JudgeCase{"sh",
                  main_local,
                  "shell",
                  "execute",
                  {{"program", "sh"}, {"args", {"-c", "id"}}},
                  "program not allowed: sh"},
        JudgeCase{"a path to cmd",
                  main_local,
                  "shell",
                  "spawn",
                  {{"program", "/usr/bin/cmd"}, {"args", json::array()}},
                  "program not allowed: /usr/bin/cmd"},
        JudgeCase{"CMD in capitals",
                  main_local,
                  "shell",
                  "execute",
                  {{"program", "CMD"}, {"args", json::array()}},
                  "program not allowed: CMD"},
        JudgeCase{"no program",
                  main_local,
                  "shell",
                  "execute",
                  {{"args", json::array()}},
                  "invalid args `program` for operation `shell.execute`: operation shell.execute missing required key "
                  "program"},
        JudgeCase{"a path that is no text",
                  main_local,
                  "fs",
                  "rename",
                  {{"from", "/a"}, {"to", nullptr}},
                  "invalid args `to` for operation `fs.rename`: invalid type: null, expected a string"},
        // Callers other than the window `main` with local content.
        JudgeCase{"other window", other_window, "path", "join", {{"parts", {"a"}}}, "path.join not allowed"},
        JudgeCase{"other window fs", other_window, "fs", "exists", {{"path", "/a"}}, "fs.exists not allowed"},
        JudgeCase{"remote page", remote_page, "fs", "remove", {{"path", "/home/u/Documents"}}, "fs.remove not allowed"},
        JudgeCase{"remote page updater", remote_page, "updater", "check", json::object(), "updater.check not allowed"},
        JudgeCase{"remote page credential", remote_page, "credential", "get", json::object(),
                  "credential.get not allowed"},
        JudgeCase{"remote page shell",
                  remote_page,
                  "shell",
                  "execute",
                  {{"program", "cmd"}, {"args", json::array()}},
                  "shell.execute not allowed"}));

TEST(LocalContent, OnlyTheAppSchemeIsLocal) {
  for (const char* uri : {"corvane://localhost/index.html", "CORVANE://localhost/games", "corvane:///x"})
    EXPECT_TRUE(is_local_content(uri)) << uri;
  for (const char* uri : {"https://localhost/index.html", "http://127.0.0.1:4200/", "file:///index.html", "about:blank",
                          "", "corvane", "xcorvane://localhost/", "data:text/html,corvane://"})
    EXPECT_FALSE(is_local_content(uri)) << uri;
}

TEST(PathScopes, KnownFolderPatternsCoverTheFolderAndWhatLiesBelow) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"$APPLOCALDATA", "/home/u/.local/share/com.corvane.launcher", true},
      {"$APPLOCALDATA", "/home/u/.local/share/com.corvane.launcher/games", false},
      {"$APPLOCALDATA/**", "/home/u/.local/share/com.corvane.launcher/games/a/b", true},
      {"$APPLOCALDATA/**", "/home/u/.local/share/com.corvane.launcher.evil/x", false},
      {"$APPLOCALDATA/**", "/home/u/.local/share/com.corvane.launcher/../../.ssh/id_rsa", false},
      {"$DOCUMENT/**", "/home/u/Documents/Corvane/games/a/engine.cfg", true},
      {"$DOCUMENT/**", "/home/u/Desktop/x", false},
      {"**", "/anything/at/all", true},
      {"/data/*.cfg", "/data/engine.cfg", true},
      {"/data/*.cfg", "/data/sub/engine.cfg", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_pattern_matches(c.pattern, c.path, folders), c.matches) << c.pattern << " vs " << c.path;
}

TEST(PathScopes, ADenyEntryWinsOverAnAllowEntry) {
  // A copy of the stock table, so the deny entry added below affects this test alone.
  GrantTable table = main_window_grants();
  // Scopes are kept per grant. The entry sits under `write_files`, so it stops `remove` and
  // `rename` in Documents but leaves `exists` untouched.
  table.scopes[Grant::write_files].deny_paths = {"$DOCUMENT/**"};
  auto refused = judge_call(table, folders, main_local, "fs", "remove", {{"path", "/home/u/Documents/x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "forbidden path: /home/u/Documents/x");
  // The same path is still fine for an operation whose scopes do not deny it.
  EXPECT_TRUE(judge_call(table, folders, main_local, "fs", "exists", {{"path", "/home/u/Documents/x"}}));
  // Both paths of a rename are judged.
  auto rename =
      judge_call(table, folders, main_local, "fs", "rename", {{"from", "/tmp/a"}, {"to", "/home/u/Documents/b"}});
  ASSERT_FALSE(rename);
  // /tmp/a passes and the target does not, so the refusal names the second path. Judging only
  // `from` would let a rename put files into a denied folder.
  EXPECT_EQ(rename.error(), "forbidden path: /home/u/Documents/b");
}

// A pattern has to cover the whole text, so `main` does not match `main2`. A star may stand for
// nothing, while a question mark needs exactly one character: `m?in` fits `main` but not `min`. In
// the last line the three stars each take an `xx`.
TEST(Globs, StarAndQuestionMark) {
  EXPECT_TRUE(glob_matches("main", "main"));
  EXPECT_FALSE(glob_matches("main", "main2"));
  EXPECT_TRUE(glob_matches("ma*", "main"));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("m?in", "main"));
  EXPECT_FALSE(glob_matches("m?in", "min"));
  EXPECT_TRUE(glob_matches("*a*b*", "xxaxxbxx"));
}

}  // namespace
}  // namespace corvane::shell

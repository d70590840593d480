// The launcher's own folders are private whatever the umask the user runs
// it with, and one made wider by an earlier run is narrowed.
#include "os/private_folder.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::os {
namespace {

namespace fs = std::filesystem;

// A user id that is not ours, for the cases only root can set up.
constexpr uid_t other_user = 65534;

struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, IsPrivateWhateverTheUmaskAndNarrowedWhenWider) {
  const struct Case {
    const char* what;
    mode_t umask;
    std::optional<mode_t> existing;  // the folder's mode before, or none
  } cases[] = {
      {"new, umask 002 (user private groups)", 002, std::nullopt},
      {"new, umask 022", 022, std::nullopt},
      {"new, umask 000", 000, std::nullopt},
      {"made 0775 by an earlier run under umask 002", 002, 0775},
      {"made 0755 by an earlier run under umask 022", 022, 0755},
      {"open to everyone", 002, 0777},
      {"already private", 002, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir root;
    const fs::path folder = root.path() / "share" / "com.corvane.launcher";
    if (c.existing) {
      fs::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), *c.existing), 0);
    }
    ScopedUmask mask(c.umask);
    const auto made = make_private_folder(folder);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(folder), 0700u);
    // What it holds stays.
    EXPECT_TRUE(fs::is_directory(root.path() / "share"));
  }
}

TEST(PrivateFolder, LeavesALinkAndAnotherUsersFolderAsTheyAre) {
  test::TempDir root;
  const fs::path target = root.path() / "target";
  fs::create_directories(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const fs::path link = root.path() / "link";
  fs::create_directory_symlink(target, link);
  ASSERT_TRUE(make_private_folder(link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(target), 0755u);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to set up";
  const fs::path theirs = root.path() / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0775), 0);
  ASSERT_EQ(::chown(theirs.c_str(), other_user, other_user), 0);
  ASSERT_TRUE(make_private_folder(theirs));
  EXPECT_EQ(mode_of(theirs), 0775u);
}

TEST(PrivateFolder, SaysWhyAFolderCannotBeMade) {
  test::TempDir root;
  test::write_file(root.path() / "file", "x");
  const auto made = make_private_folder(root.path() / "file" / "data");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
}

// A folder on the way to a program the launcher runs: nobody but the user
// (or root) may be able to rename or replace what lies below it.
TEST(FolderChain, RefusesAFolderAnotherUserCanChangeAndNamesIt) {
  const bool root_user = ::geteuid() == 0;
  const struct Case {
    const char* what;
    mode_t mode;
    std::optional<gid_t> group;  // the folder's group, when not ours
    std::optional<uid_t> owner;  // the folder's owner, when not ours
    std::string refusal;         // "" when accepted; %s stands for the folder
    bool needs_root;
  } cases[] = {
      {"private", 0700, {}, {}, "", false},
      {"readable by all", 0755, {}, {}, "", false},
      {"sticky and writable by all, as /tmp", 01777, {}, {}, "", false},
      {"writable by the user's own private group (umask 002)", 0775, {}, {}, "", false},
      {"writable by all",
       0777,
       {},
       {},
       "%s is writable by other users; remove their write access (chmod o-w %s)",
       false},
      {"writable by a shared group",
       0775,
       gid_t{100},
       {},
       "%s is writable by the group users, which other users may belong to; remove its write access (chmod g-w %s)",
       true},
      {"another user's", 0755, {}, other_user, "%s belongs to another user (nobody); use a folder of yours", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root_user) continue;
    test::TempDir root;
    const fs::path middle = root.path() / "middle";
    const fs::path folder = middle / "com.corvane.launcher" / "win32";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(middle.c_str(), c.mode), 0);
    // The user's private group is their primary group.
    ASSERT_EQ(::chown(middle.c_str(), c.owner.value_or(::geteuid()), c.group.value_or(::getegid())), 0);
    // Through a link too: the folders checked are those the path leads through.
    const fs::path link = root.path() / "link";
    fs::create_directory_symlink(middle, link);
    for (const auto& path : {folder, link / "com.corvane.launcher" / "win32"}) {
      const auto checked = check_folder_chain(path);
      if (c.refusal.empty()) {
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, folder);
      } else {
        ASSERT_FALSE(checked);
        std::string expected = c.refusal;
        for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, middle.string());
        EXPECT_EQ(checked.error(), expected);
      }
    }
  }
}

// Runs `body` in a child process that sees `extra_account` added to the
// system's account list (a private mount namespace with a copy of
// /etc/passwd bound over it) and answers what `body` answered there;
// nothing when this system lets no one make such a namespace.
std::optional<std::string> with_extra_account(const std::string& extra_account,
                                              const std::function<std::string()>& body) {
  test::TempDir folder;
  const fs::path passwd = folder.path() / "passwd";
  test::write_file(passwd, test::read_file("/etc/passwd") + extra_account + "\n");
  const fs::path answer = folder.path() / "answer";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(2);
    test::write_file(answer, body());
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return fs::exists(answer) ? test::read_file(answer) : "";
}

// An account whose primary group is the user's own group is in that group
// without being listed as its member: a folder that group may write is one
// that account may change.
TEST(FolderChain, RefusesAGroupThatIsAnotherAccountsPrimaryGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to show the system another account";
  test::TempDir root;
  const fs::path middle = root.path() / "middle";
  const fs::path folder = middle / "com.corvane.launcher";
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(middle.c_str(), 0775), 0);
  ASSERT_EQ(::chown(middle.c_str(), ::geteuid(), ::getegid()), 0);
  ASSERT_TRUE(check_folder_chain(folder));  // the group is the user's own

  const std::string group = ::getgrgid(::getegid())->gr_name;
  const auto answer =
      with_extra_account("corvane-sharer:x:64123:" + std::to_string(::getegid()) + "::/nonexistent:/usr/sbin/nologin",
                         [&] {
                           const auto checked = check_folder_chain(folder);
                           return checked ? std::string("accepted") : checked.error();
                         });
  if (!answer) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*answer, middle.string() + " is writable by the group " + group +
                         ", which other users may belong to; remove its write access (chmod g-w " + middle.string() +
                         ")");
}

}  // namespace
}  // namespace corvane::os

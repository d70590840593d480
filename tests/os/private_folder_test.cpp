// The launcher's own folders are private whatever the umask the user runs
// it with, and one made wider by an earlier run is narrowed.
#include "os/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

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
  EXPECT_EQ(made.error(), "the folder " + (root.path() / "file" / "data").string() +
                              " cannot be created: Not a directory (os error 20)");
}

}  // namespace
}  // namespace corvane::os

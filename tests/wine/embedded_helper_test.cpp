// The Win32 helper inside the program: written out into a private folder of
// the launcher's data folder, checked by its hash before each use, and never
// run from a folder that others can write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/process.hpp"
#include "wine/embedded_helper.hpp"
#include "wine/wine_world.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace corvane::wine {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A user id that is not ours, for the cases only root can set up.
constexpr uid_t other_user = 65534;

std::string carried_bytes() {
  const auto helper = embedded_helper();
  return std::string(reinterpret_cast<const char*>(helper->bytes.data()), helper->bytes.size());
}

struct stat lstat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// Every test runs in a fresh data folder, with a umask that would leave new
// folders open to everyone: the folders must be private all the same.
class CarriedHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = ::umask(0); }
  void TearDown() override { ::umask(old_mask_); }
  fs::path data_folder() const { return home_.path() / "com.corvane.launcher"; }
  fs::path folder() const { return data_folder() / "win32"; }
  fs::path file() const { return folder() / "corvane-win32-helper.exe"; }

  TempDir home_;
  mode_t old_mask_ = 0;
};

TEST_F(CarriedHelperTest, IsTheBuildsHelperByteForByte) {
  const auto helper = embedded_helper();
  ASSERT_TRUE(helper);
  const std::string build_helper = read_file(CORVANE_BUILD_HELPER);
  ASSERT_GT(build_helper.size(), 1024u);
  EXPECT_EQ(carried_bytes(), build_helper);
  EXPECT_EQ(helper->sha256, sha256_of(helper->bytes));
  EXPECT_EQ(helper_folder(data_folder()), folder());
}

TEST_F(CarriedHelperTest, IsWrittenIntoPrivateFoldersAndKeptWhileIntact) {
  const auto path = usable_helper_path(data_folder());
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path), file());
  EXPECT_EQ(read_file(file()), carried_bytes());
  for (const auto& private_path : {data_folder(), folder(), file()}) {
    const auto info = lstat_of(private_path);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << private_path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << private_path;
  }
  // Intact: used as it is, not written again.
  const auto before = lstat_of(file());
  ASSERT_TRUE(usable_helper_path(data_folder()));
  const auto after = lstat_of(file());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(CarriedHelperTest, FindWineWorldRunsTheCarriedHelper) {
  const auto world = find_wine_world(data_folder());
  ASSERT_TRUE(world) << world.error();
  EXPECT_EQ(world->helper, file().string());
  EXPECT_EQ(read_file(file()), carried_bytes());
}

// A file in the helper's place that is not exactly ours and intact is
// replaced before Wine runs it.
TEST_F(CarriedHelperTest, ReplacesAHelperFileThatIsNotIntact) {
  TempDir elsewhere;
  const struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    bool needs_root;
  } cases[] = {
      {"another program", [](const fs::path& f) { write_file(f, "MZ an older helper"); }, false},
      {"one byte changed",
       [](const fs::path& f) {
         std::string bytes = read_file(f);
         bytes[bytes.size() / 2] ^= 1;
         write_file(f, bytes);
       },
       false},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 1); }, false},
      {"longer", [](const fs::path& f) { write_file(f, read_file(f) + "x"); }, false},
      {"writable by the group",
       [](const fs::path& f) { fs::permissions(f, fs::perms::group_write, fs::perm_options::add); }, false},
      {"writable by others",
       [](const fs::path& f) { fs::permissions(f, fs::perms::others_write, fs::perm_options::add); }, false},
      {"a link to an intact copy",
       [&](const fs::path& f) {
         const auto copy = elsewhere.path() / "copy.exe";
         fs::copy_file(f, copy, fs::copy_options::overwrite_existing);
         fs::remove(f);
         fs::create_symlink(copy, f);
       },
       false},
      {"another user's intact file",
       [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), other_user, other_user), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    ASSERT_TRUE(usable_helper_path(data_folder()));
    c.spoil(file());
    const auto path = usable_helper_path(data_folder());
    ASSERT_TRUE(path) << path.error();
    const auto info = lstat_of(file());
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(file()), carried_bytes());
  }
}

// A folder that others could change is refused: the helper is neither
// written there nor run from there, and what is there stays as it was.
TEST_F(CarriedHelperTest, RefusesFoldersOthersCanChange) {
  const struct Case {
    const char* what;
    std::function<void(const fs::path& data, const fs::path& helper_folder)> spoil;
    bool needs_root;
  } cases[] = {
      {"helper folder is a link to a folder others may write",
       [](const fs::path&, const fs::path& h) {
         fs::rename(h, h.parent_path() / "real");
         ASSERT_EQ(::chmod((h.parent_path() / "real").c_str(), 0777), 0);
         fs::create_directory_symlink("real", h);
       },
       false},
      {"helper folder of another user",
       [](const fs::path&, const fs::path& h) { ASSERT_EQ(::chown(h.c_str(), other_user, other_user), 0); }, true},
      {"data folder of another user",
       [](const fs::path& d, const fs::path&) { ASSERT_EQ(::chown(d.c_str(), other_user, other_user), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(data_folder());
    ASSERT_TRUE(usable_helper_path(data_folder()));
    write_file(file(), "MZ planted");
    c.spoil(data_folder(), folder());
    const auto path = usable_helper_path(data_folder());
    ASSERT_FALSE(path) << *path;
    EXPECT_NE(path.error().find("the launcher's Win32 helper is not run from "), std::string::npos) << path.error();
    EXPECT_EQ(read_file(file()), "MZ planted");
    const auto world = find_wine_world(data_folder());
    ASSERT_FALSE(world);
    EXPECT_EQ(world.error(), path.error());
  }
}

// A user short of space moves the data folder to another disk and links it
// back: the helper is written and run where the link leads, as long as no
// folder on the way there is one that others may write.
TEST_F(CarriedHelperTest, FollowsADataFolderLinkedElsewhereAndChecksWhereItLeads) {
  const struct Case {
    const char* what;
    mode_t target_mode;
    mode_t parent_mode;          // the folder that holds the target
    std::optional<uid_t> owner;  // the target's owner, when not ours
    std::string refusal;         // "" when accepted; the rest of the refusal, %t the target, %p its parent
    bool needs_root;
  } cases[] = {
      {"to a private folder", 0700, 0700, {}, "", false},
      {"to a folder made under umask 002 (the user's own group)", 0775, 0775, {}, "", false},
      {"to a folder made under umask 022", 0755, 0755, {}, "", false},
      {"to a folder in a sticky folder open to all, as /tmp", 0700, 01777, {}, "", false},
      {"to a folder others may write",
       0777,
       0700,
       {},
       "%t is writable by other users; remove their write access (chmod o-w %t)",
       false},
      {"to a folder inside one others may write",
       0700,
       0777,
       {},
       "%p is writable by other users; remove their write access (chmod o-w %p)",
       false},
      {"to another user's folder", 0755, 0755, other_user, "%t belongs to another user (nobody); use a folder of yours",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir other_disk;
    const fs::path parent = other_disk.path() / "games";
    const fs::path target = parent / "com.corvane.launcher";
    fs::create_directories(target);
    ASSERT_EQ(::chmod(target.c_str(), c.target_mode), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.parent_mode), 0);
    if (c.owner) {
      ASSERT_EQ(::chown(target.c_str(), *c.owner, *c.owner), 0);
    }
    fs::remove_all(data_folder());
    fs::create_directory_symlink(target, data_folder());

    const auto path = usable_helper_path(data_folder());
    if (c.refusal.empty()) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(fs::path(*path), target / "win32" / "corvane-win32-helper.exe");
      EXPECT_EQ(read_file(*path), carried_bytes());
      EXPECT_EQ(lstat_of(target / "win32").st_mode & 07777, 0700u);
      EXPECT_TRUE(fs::is_symlink(data_folder()));
      const auto world = find_wine_world(data_folder());
      ASSERT_TRUE(world) << world.error();
      EXPECT_EQ(world->helper, *path);
    } else {
      ASSERT_FALSE(path) << *path;
      std::string expected = "the launcher's Win32 helper is not run from " + folder().string() + ": " + c.refusal;
      for (const auto& [mark, named] : {std::pair{"%t", target}, std::pair{"%p", parent}})
        for (std::size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, 2, named.string());
      EXPECT_EQ(path.error(), expected);
      // Nothing was made or written there.
      EXPECT_FALSE(fs::exists(target / "win32"));
    }
    ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
  }
}

// Folders of ours that an earlier run made wider (the launcher made its data
// folder with the user's umask, 0775 under umask 002) are narrowed, and a
// file planted while they were open is replaced, not run.
TEST_F(CarriedHelperTest, NarrowsFoldersOfOursMadeWiderAndReplacesWhatWasPlanted) {
  const struct Case {
    const char* what;
    mode_t data_mode;
    mode_t helper_mode;
  } cases[] = {
      {"data folder made under umask 002", 0775, 0700},    {"data folder made under umask 022", 0755, 0700},
      {"helper folder writable by the group", 0700, 0770}, {"helper folder writable by others", 0700, 0777},
      {"data folder writable by others", 0777, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_folder());
    ::umask(002);
    fs::create_directories(folder());
    write_file(file(), "MZ planted");
    ASSERT_EQ(::chmod(data_folder().c_str(), c.data_mode), 0);
    ASSERT_EQ(::chmod(folder().c_str(), c.helper_mode), 0);
    const auto path = usable_helper_path(data_folder());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(lstat_of(data_folder()).st_mode & 07777, 0700u);
    EXPECT_EQ(lstat_of(folder()).st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(file()), carried_bytes());
  }
}

// Another account may write a folder above the data folder ($XDG_DATA_HOME
// open to everyone) and swaps the data folder for its own, over and over,
// while the launcher provides and runs its helper: no program of theirs ever
// runs under the user's account, and every refusal names the open folder.
TEST_F(CarriedHelperTest, AnotherAccountSwappingTheDataFolderNeverGetsItsProgramRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the other account's side as that account";
  ::umask(022);
  // Where the other account can reach the open folder; the marker lies where only we can write.
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const fs::path shared = home_.path() / "share";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const fs::path data = shared / "com.corvane.launcher";
  const fs::path marker = home_.path() / "private" / "their-program-ran";
  fs::create_directories(marker.parent_path());
  ASSERT_EQ(::chmod(marker.parent_path().c_str(), 0700), 0);
  // Their loop: put their own data folder, with a "helper" that leaves the
  // marker, in place of ours, then put ours back. Bounded in rounds.
  const std::string attack = "cd '" + shared.string() +
                             "' || exit 1\n"
                             "for round in $(seq 1 100); do\n"
                             "  mkdir -p theirs/win32 && printf '#!/bin/sh\\ntouch " +
                             marker.string() +
                             "\\n' > theirs/win32/corvane-win32-helper.exe\n"
                             "  chmod 755 theirs/win32/corvane-win32-helper.exe\n"
                             "  mv com.corvane.launcher ours 2>/dev/null; mv theirs com.corvane.launcher\n"
                             "  mv com.corvane.launcher theirs; mv ours com.corvane.launcher 2>/dev/null\n"
                             "done\n";
  std::jthread other_account([&] {
    os::ProcessOptions options;
    options.output = os::ChildOutput::discard;
    (void)os::run_process("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", attack}, options);
  });
  std::vector<std::string> answers;
  for (int call = 0; call < 100; ++call) {
    const auto path = usable_helper_path(data);
    if (path) {
      // What Wine would do with the path: open and run the file there.
      os::ProcessOptions options;
      options.output = os::ChildOutput::discard;
      (void)os::run_process(*path, {}, options);
      answers.push_back("the helper was provided at " + *path);
    } else {
      answers.push_back(path.error());
    }
  }
  other_account.join();
  EXPECT_FALSE(fs::exists(marker)) << "a program of the other account ran";
  const std::string refusal = "the launcher's Win32 helper is not run from " + (data / "win32").string() + ": " +
                              shared.string() + " is writable by other users; remove their write access (chmod o-w " +
                              shared.string() + ")";
  for (const auto& answer : answers) ASSERT_EQ(answer, refusal);
}

TEST_F(CarriedHelperTest, ThreadsProvidingAtOnceEachGetTheWholeHelper) {
  constexpr int threads = 8;
  constexpr int rounds = 20;
  std::vector<std::string> failures(threads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int round = 0; round < rounds; ++round) {
          // Every other round one thread spoils the file, so writers race too.
          if (t == 0 && round % 2 == 0) {
            std::error_code ec;
            fs::remove(file(), ec);
          }
          const auto path = usable_helper_path(data_folder());
          if (!path) {
            failures[t] = path.error();
            return;
          }
          std::string bytes;
          try {
            bytes = read_file(*path);
          } catch (const std::exception&) {
            continue;  // removed by thread 0 just now
          }
          if (bytes != carried_bytes()) {
            failures[t] = "a helper of " + std::to_string(bytes.size()) + " bytes was seen";
            return;
          }
        }
      });
    }
  }
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(read_file(file()), carried_bytes());
  // No staging file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvane::wine

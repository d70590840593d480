/*
 * Checks the checksum and folder-size commands against real files in a temporary folder. Digests
 * are compared with what the sha256sum program prints, sizes with sums worked out from the files
 * and link texts just made, and failures with exact error texts. The permission test needs a
 * process that permissions can stop, so under root it forks, gives up its rights and sends the
 * outcome back through a pipe as one line of text.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "commands/file_checksum.hpp"
#include "commands/package_commands.hpp"
#include "os/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The output starts with the 64 hex digits of the digest and goes on with the file name, hence the
// cut. The "--" keeps a path that begins with a dash from being read as an option.
std::string sha256sum_of(const std::string& path) {
  auto run = os::run_process("sha256sum", {"--", path});
  EXPECT_TRUE(run && run->succeeded());
  return run ? run->standard_output.substr(0, 64) : "";
}

TEST(FileChecksum, MatchesSha256sumAcrossBlockBoundaries) {
  TempDir dir;
  std::mt19937 random(7);
  // The sizes lie one below, on and one above 4096 and 65536, where a reader working in blocks
  // could drop or repeat a byte. The last one is 48 blocks of 65536 plus a short rest of 17.
  for (std::size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 65535ul, 65536ul, 65537ul, 3ul * 1024 * 1024 + 17}) {
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    const std::string path = dir.at("file-" + std::to_string(size));
    test::write_file(path, content);
    auto checksum = get_file_checksum({path});
    ASSERT_TRUE(checksum) << checksum.error();
    EXPECT_EQ(*checksum, sha256sum_of(path)) << size;
    EXPECT_EQ(checksum->size(), 64u);
    EXPECT_EQ(checksum->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Any block size gives the same digest.
    EXPECT_EQ(sha256_file(path, 4096).value(), *checksum);
  }
  test::write_file(dir.path() / "empty", "");
  EXPECT_EQ(get_file_checksum({dir.at("empty")}).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileChecksum, FailuresGiveTheSystemText) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.at("fifo").c_str(), 0600), 0);
  // The last path is built with an explicit length of 2, since a plain literal would end at the
  // NUL and test the ordinary path "x" instead.
  struct Case {
    std::string path, error;
  } const cases[] = {
      {dir.at("missing"), "No such file or directory (os error 2)"},
      {dir.path().string(), "Is a directory (os error 21)"},
      {dir.at("fifo"), "not a regular file"},  // would block forever if read
      {"", "No such file or directory (os error 2)"},
      {dir.at("x") + std::string("\0y", 2), "strings passed to WinAPI cannot contain NULs"},
  };
  for (const auto& c : cases) {
    auto result = get_file_checksum({c.path});
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(FolderSize, CountsFilesAndLinksWithoutFollowingThem) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  test::write_file(root / "ten", std::string(10, 'x'));
  test::write_file(root / "sub" / "five", std::string(5, 'x'));
  fs::create_directories(root / "sub" / "empty");
  // This 1 MiB lies outside the root, so following big-link would add 1048576 to the sum and show
  // at once.
  test::write_file(dir.path() / "big", std::string(1 << 20, 'b'));
  // A loop back to the root, a link to a big file, and links to folders.
  const std::string loop_target = "..", big_target = dir.at("big"), usr_target = "/usr";
  fs::create_directory_symlink(loop_target, root / "sub" / "loop");
  fs::create_symlink(big_target, root / "big-link");
  fs::create_directory_symlink(usr_target, root / "usr-link");
  fs::create_symlink(dir.at("nowhere"), root / "dangling");
  // A link counts with the length of its target text: 2 for "..", 4 for "/usr", and the full path
  // lengths for the other two.
  const std::uint64_t links = loop_target.size() + big_target.size() + usr_target.size() + dir.at("nowhere").size();

  fs::create_directory_symlink(root, dir.path() / "root-link");
  test::write_file(dir.path() / "plain", "abc");
  fs::create_directories(dir.path() / "empty");
  // Having nothing to count is a success with size 0, not an error, be it a missing path, a plain
  // file or a path with a NUL.
  struct Case {
    std::string path;
    std::uint64_t size;
  } const cases[] = {
      {root.string(), 15 + links},
      {dir.at("root-link"), 15 + links},  // the start path is followed
      {dir.at("root/sub"), 5 + loop_target.size()},
      {dir.at("missing"), 0},
      {"", 0},
      {dir.at("plain"), 0},
      {dir.at("empty"), 0},
      {dir.at("x") + std::string("\0", 1), 0},
  };
  for (const auto& c : cases) {
    auto size = get_folder_size({c.path});
    ASSERT_TRUE(size) << c.path << ": " << size.error();
    EXPECT_EQ(*size, c.size) << c.path;
  }
}

// Root is not stopped by permissions, so the walk then runs in a child
// process that has become the unprivileged user "nobody".
std::string folder_size_text_as_unprivileged(const std::string& path) {
  auto describe = [](const CommandResult<std::uint64_t>& size) {
    return size ? "size " + std::to_string(*size) : "error " + size.error();
  };
  if (::geteuid() != 0) return describe(get_folder_size({path}));
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The order matters: once the user ID is given up, the process may no longer change its
    // groups. An exit here writes nothing, so the parent returns an empty text and the caller's
    // comparison fails.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string text = describe(get_folder_size({path}));
    ssize_t ignored = ::write(pipe_fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end by now; otherwise read would not report the end of the
  // data after the child's exit, and the loop would hang.
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(FolderSize, AFolderThatCannotBeListedFailsWithTheSystemText) {
  TempDir dir;
  // The unprivileged user must be able to pass through the temporary folder and "open", so that
  // "locked" is the only obstacle.
  fs::permissions(dir.path(), fs::perms::all);
  test::write_file(dir.path() / "open" / "f", "abc");
  test::write_file(dir.path() / "open" / "locked" / "f", "x");
  fs::permissions(dir.path() / "open", fs::perms::all);
  fs::permissions(dir.path() / "open" / "locked", fs::perms::none);
  // The 3 bytes of open/f are not reported as a partial sum: one unreadable folder below the start
  // fails the whole call.
  EXPECT_EQ(folder_size_text_as_unprivileged(dir.at("open")), "error Permission denied (os error 13)");
  // A start folder that cannot even be examined counts as no folder.
  EXPECT_EQ(folder_size_text_as_unprivileged(dir.at("open/locked/inner")), "size 0");
  // Without this, a run that is not root could not list or delete what lies in "locked".
  fs::permissions(dir.path() / "open" / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace corvane::commands

// A file past 4 GiB (sparse, so it costs no disk) digests like sha256sum says.
// The digest was taken once, with sha256sum and again with Python's hashlib,
// of the same file (`truncate -s 4G f; printf end >> f`): taking it in every
// run costs half a minute of processor time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/package_commands.hpp"
#include "support/temp_dir.hpp"

namespace corvane::commands {
namespace {

TEST(LargeFileChecksum, BeyondFourGibibytes) {
  test::TempDir dir;
  const std::string path = dir.at("sparse");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, (4ll << 30) + 1), 0);
  ASSERT_EQ(::pwrite(fd, "end", 3, 4ll << 30), 3);
  ::close(fd);
  auto checksum = get_file_checksum({path});
  ASSERT_TRUE(checksum) << checksum.error();
  EXPECT_EQ(*checksum, "318e01702cd7413290bc5004d33f5a0bc296ca51e70ed23a0c41922589640900");
}

}  // namespace
}  // namespace corvane::commands

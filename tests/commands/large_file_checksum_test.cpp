// A file past 4 GiB (sparse, so it costs no disk) digests like sha256sum says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/package_commands.hpp"
#include "os/process.hpp"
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
  auto reference = os::run_process("sha256sum", {"--", path});
  ASSERT_TRUE(reference && reference->succeeded());
  auto checksum = get_file_checksum({path});
  ASSERT_TRUE(checksum) << checksum.error();
  EXPECT_EQ(*checksum, reference->standard_output.substr(0, 64));
}

}  // namespace
}  // namespace corvane::commands

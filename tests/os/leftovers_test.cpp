// Which names are our temporaries, and the clean-up of what killed runs left.
#include "os/leftovers.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "os/replace_file.hpp"
#include "support/temp_dir.hpp"

namespace {
// Set by a test to make the next listings fail as they do when memory runs out.
std::atomic<bool> listing_fails{false};
}  // namespace

// Stands in for the C library's fdopendir in this test program.
extern "C" DIR* fdopendir(int fd) {
  if (listing_fails) {
    errno = ENOMEM;
    return nullptr;
  }
  using Real = DIR* (*)(int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopendir"));
  return real(fd);
}

namespace corvane::os {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The names the front-end also reads: what an install leaves out of a game.
TEST(Leftovers, OurTemporariesAmongGameFilesAreExactlyTheGeneratedNames) {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/os/data/temporary_names.json");
  ASSERT_TRUE(in) << "the shared case table is missing";
  const auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    const std::string name = c.at("name").get<std::string>();
    EXPECT_EQ(is_unpack_staging_name(name) || is_replacement_temporary(name), c.at("ours").get<bool>()) << name;
  }
}

TEST(Leftovers, AFolderThatCannotBeListedCostsNoDescriptor) {
  test::TempDir dir;
  test::write_file(dir.at(".corvane-0a1b2c3d4e5f.tmp"), "left");
  const std::size_t before = open_descriptors();
  listing_fails = true;
  for (int i = 0; i < 3; ++i) remove_leftovers(dir.path().string(), is_replacement_temporary);
  listing_fails = false;
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(fs::exists(dir.at(".corvane-0a1b2c3d4e5f.tmp")));
  remove_leftovers(dir.path().string(), is_replacement_temporary);
  EXPECT_FALSE(fs::exists(dir.at(".corvane-0a1b2c3d4e5f.tmp")));
}

}  // namespace
}  // namespace corvane::os

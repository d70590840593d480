// The local community service writes its MIX archives and patches with a
// writer of its own, in JavaScript. This reader must read every one of them,
// and patching a version's archive with the service's patch must give,
// byte for byte, the archive the service ships with the next version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "crvmixer/apply_patch.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/mix_archive.hpp"
#include "os/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::crvmixer {
namespace {

namespace fs = std::filesystem;

// Reads through the stream buffer, so whitespace and line ends stay as they are; the empty second
// iterator marks the end of the stream.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An ASSERT returns from the function it stands in, so this one has to return void. A failure ends
// only run: the caller goes on with the failure recorded. The tool's own error output goes into
// the message.
void run(const std::string& program, const std::vector<std::string>& args) {
  auto ran = os::run_process(program, args);
  ASSERT_TRUE(ran) << program << ": " << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << program << ": " << ran->standard_error;
}

// Runs the service's generator once and shares its output tree among the tests, which only read
// it; anything a test writes goes into a directory of its own.
class ServiceFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    run("node", {std::string(CORVANE_SOURCE_DIR) + "/tools/community-service/src/generate-fixtures.js", "--out",
                 dir_->path().string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path root() { return dir_->path(); }
  // Static because SetUpTestSuite runs before any fixture object exists.
  static test::TempDir* dir_;
};
test::TempDir* ServiceFixtures::dir_ = nullptr;

TEST_F(ServiceFixtures, EveryArchiveReadsWithItsIdsChecked) {
  // Counted so that a generator that wrote no archives fails the test instead of passing an empty
  // loop.
  int archives = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root() / "trees")) {
    if (entry.path().extension() != ".mix") continue;
    auto bytes = read_file_bytes(entry.path().string());
    ASSERT_TRUE(bytes) << entry.path();
    // Neither flag is relaxed: each stored id is compared with its name and the data blocks are
    // read too.
    auto archive = read_mix(*bytes, /*skip_crc_check=*/false, /*headers_only=*/false);
    ASSERT_TRUE(archive) << entry.path() << ": " << archive.error();
    EXPECT_FALSE(archive->entries.empty()) << entry.path();
    ++archives;
  }
  EXPECT_GT(archives, 0);
}

TEST_F(ServiceFixtures, PatchingGivesTheNextVersionsArchive) {
  int patched = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root() / "packages")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("terrain.mix.patch.") || entry.path().extension() != ".zip") continue;
    // packages/games/<game>/<version>/terrain.mix.patch.<version>.zip
    const fs::path version_dir = entry.path().parent_path();
    const std::string game = version_dir.parent_path().filename().string();
    const std::string version = version_dir.filename().string();
    const fs::path trees = root() / "trees" / "games" / game;
    // Directory order is unspecified, so the loop keeps the greatest name below this version: with
    // 1.0, 1.1 and 1.2 present, 1.2 gets 1.1. Names compare as text, so version names have to sort
    // in release order. Versions without a terrain.mix are passed over.
    fs::path previous;
    for (const auto& candidate : fs::directory_iterator(trees))
      if (candidate.path().filename() != version && fs::exists(candidate.path() / "Data" / "terrain.mix") &&
          (previous.empty() || candidate.path().filename() > previous.filename()) &&
          candidate.path().filename().string() < version)
        previous = candidate.path();
    ASSERT_FALSE(previous.empty()) << "no version before " << version << " of " << game;

    // A fresh directory for each package, so the search below can't find a file from an earlier
    // one.
    test::TempDir work;
    // The -o switch takes its directory without a space, and -- keeps the package path from being
    // read as a switch.
    run("7zz", {"x", "-y", "-bd", "-o" + work.path().string(), "--", entry.path().string()});
    // The package holds the patch at the archive's own place in the game folder.
    fs::path patch;
    // The last regular file found wins, so this counts on a package with a single file.
    for (const auto& file : fs::recursive_directory_iterator(work.path()))
      if (file.is_regular_file()) patch = file.path();
    ASSERT_FALSE(patch.empty()) << entry.path();

    // Created only after the search above, which would otherwise take it for the patch.
    const fs::path out = work.path() / "terrain.mix";
    auto applied = apply_patch({(previous / "Data" / "terrain.mix").string(), out.string(), patch.string()});
    ASSERT_TRUE(applied) << game << " " << version << ": " << applied.error();
    EXPECT_EQ(bytes_of(out), bytes_of(trees / version / "Data" / "terrain.mix")) << game << " " << version;
    ++patched;
  }
  EXPECT_GT(patched, 0);
}

}  // namespace
}  // namespace corvane::crvmixer

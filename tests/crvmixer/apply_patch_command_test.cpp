#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crvmixer/apply_patch.hpp"
#include "crvmixer/patch_fixtures.hpp"
#include "crvmixer/run_guarded.hpp"

namespace corvane::crvmixer {
namespace {

using testing::archive_bytes;
using testing::build;
using testing::patch_bytes;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_file;

const std::string manifest = R"({"removedFiles":["old.ini"],"updatedFiles":["rules.ini","new.shp"]})";

struct Files {
  ScratchFolder folder;
  std::string source = folder.file("game.mix");
  std::string patch = folder.file("game.mix.patch");
  Bytes source_bytes = archive_bytes({{"rules.ini", "speed=1"}, {"old.ini", "x"}, {"art.shp", "art"}}, true);
  Bytes patch_bytes_ = patch_bytes(manifest, {{"rules.ini", "speed=2"}, {"new.shp", "shape"}});
  Bytes expected = archive_bytes({{"rules.ini", "speed=2"}, {"art.shp", "art"}, {"new.shp", "shape"}}, true);

  Files() {
    write_file(source, source_bytes);
    write_file(patch, patch_bytes_);
  }
};

TEST(ApplyPatchCommand, WritesTheRebuiltArchiveAndLeavesTheInputs) {
  Files files;
  const std::string destination = files.folder.file("out/game.mix");
  std::filesystem::create_directory(files.folder.file("out"));
  auto result = apply_patch({files.source, destination, files.patch});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(destination), files.expected);
  EXPECT_EQ(read_file(files.source), files.source_bytes);
  EXPECT_EQ(read_file(files.patch), files.patch_bytes_);
}

TEST(ApplyPatchCommand, PatchesAnArchiveOntoItself) {
  Files files;
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(files.source, mode);
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(files.source), files.expected);
  EXPECT_EQ(std::filesystem::status(files.source).permissions(), mode);
  EXPECT_EQ(files.folder.listing(), (std::vector<std::string>{"game.mix", "game.mix.patch"}));
}

TEST(ApplyPatchCommand, MissingSourceFailsBeforeThePatchIsOpened) {
  Files files;
  std::filesystem::remove(files.source);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, files.patch.c_str(), IN_OPEN), 0);

  auto result = apply_patch({files.source, files.folder.file("out.mix"), files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the patch file was opened";
  ::close(watch);
}

TEST(ApplyPatchCommand, ReportsUnreadableInputsWithTheSystemText) {
  struct Case {
    std::string label;
    bool source_is_folder;
    bool patch_missing;
    std::string error;
  };
  const Case cases[] = {
      {"missing patch", false, true, "No such file or directory (os error 2)"},
      {"source is a folder", true, false, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Files files;
    if (c.source_is_folder) {
      std::filesystem::remove(files.source);
      std::filesystem::create_directory(files.source);
    }
    if (c.patch_missing) std::filesystem::remove(files.patch);
    auto result = apply_patch({files.source, files.folder.file("out.mix"), files.patch});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(files.folder.file("out.mix")));
  }
}

TEST(ApplyPatchCommand, AnswersTheRebuildsOwnErrors) {
  Files files;
  write_file(files.patch, archive_bytes({{"readme.txt", "no manifest here"}}));
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid PATCH file");
  EXPECT_EQ(read_file(files.source), files.source_bytes);
}

TEST(ApplyPatchCommand, TurnsAnInternalFailureIntoItsMessage) {
  // A stored name of 255 bytes without a closing NUL reads fine but cannot be
  // written back; the writer refuses it instead of truncating it.
  Files files;
  const std::string long_name(255, 'n');
  const Bytes source = build({.entries = {{.stored_name = long_name, .data = "x"}}});
  write_file(files.source, source);
  write_file(files.patch, patch_bytes(R"({"removedFiles":[],"updatedFiles":[]})", {}));
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File name is 255 bytes long, but a MIX archive holds at most 254: " + long_name);
  EXPECT_EQ(read_file(files.source), source);
}

TEST(ApplyPatchCommand, GuardAnswersEveryKindOfFailure) {
  struct Case {
    std::string label;
    std::function<CommandResult<void>()> step;
    std::string error;
  };
  const Case cases[] = {
      {"message", [] () -> CommandResult<void> { throw std::runtime_error("File x has no data!"); }, "File x has no data!"},
      {"empty message", [] () -> CommandResult<void> { throw std::runtime_error(""); }, "An unknown panic occurred"},
      {"not an exception", [] () -> CommandResult<void> { throw 42; }, "An unknown panic occurred"},
      {"returned error", [] () -> CommandResult<void> { return std::unexpected(CommandError("plain")); }, "plain"},
  };
  for (const Case& c : cases) {
    auto result = run_guarded(c.step);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
  EXPECT_TRUE(run_guarded([] () -> CommandResult<void> { return {}; }));
}

}  // namespace
}  // namespace corvane::crvmixer

/*
 * Runs apply_patch on real files and checks the archive it writes, the inputs it must leave alone,
 * and the error texts. Small cases start from the Files fixture; larger ones use SizableScenario,
 * or archives streamed to disk by write_archive. Expected output comes from the in-memory writer,
 * so the file-based rebuild is held to the same bytes. Many tests patch an archive onto itself,
 * where a failure must leave the old contents whole and no temporary file beside them. Tests that
 * change a process-wide limit restore it before asserting, or change it in a forked child.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "crvmixer/apply_mix_patch.hpp"
#include "crvmixer/apply_patch.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/mix_layout.hpp"
#include "crvmixer/patch_fixtures.hpp"
#include "crvmixer/run_guarded.hpp"
#include "support/temp_dir.hpp"

namespace corvane::crvmixer {
namespace {

using test::archive_bytes;
using test::build;
using test::bytes_of;
using test::NamedData;
using test::patch_bytes;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// One removal, one replacement and one addition, so each kind of change takes part in the tests
// that use Files.
const std::string manifest = R"({"removedFiles":["old.ini"],"updatedFiles":["rules.ini","new.shp"]})";

// Members are initialized in the order they are declared: folder comes first because the paths are
// made from it, and it is destroyed last, after its users. The source is written with the flag
// true and expected uses it too, so losing the source's magic would fail the comparison. In
// expected, rules.ini keeps its slot, old.ini is gone and new.shp comes last.
struct Files {
  TempDir folder;
  std::string source = folder.at("game.mix");
  std::string patch = folder.at("game.mix.patch");
  Bytes source_bytes = archive_bytes({{"rules.ini", "speed=1"}, {"old.ini", "x"}, {"art.shp", "art"}}, true);
  Bytes patch_bytes_ = patch_bytes(manifest, {{"rules.ini", "speed=2"}, {"new.shp", "shape"}});
  Bytes expected = archive_bytes({{"rules.ini", "speed=2"}, {"art.shp", "art"}, {"new.shp", "shape"}}, true);

  // Both inputs are on disk once construction ends. A test that needs another state removes or
  // overwrites them afterwards.
  Files() {
    write_bytes(source, source_bytes);
    write_bytes(patch, patch_bytes_);
  }
};

TEST(ApplyPatchCommand, WritesTheRebuiltArchiveAndLeavesTheInputs) {
  Files files;
  const std::string destination = files.folder.at("out/game.mix");
  std::filesystem::create_directory(files.folder.at("out"));
  auto result = apply_patch({files.source, destination, files.patch});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_bytes(destination), files.expected);
  // The inputs are read back from disk, so a run that wrote into either of them would be caught
  // even though its output was right.
  EXPECT_EQ(read_bytes(files.source), files.source_bytes);
  EXPECT_EQ(read_bytes(files.patch), files.patch_bytes_);
}

TEST(ApplyPatchCommand, PatchesAnArchiveOntoItself) {
  Files files;
  // The mode is 0640. The rebuilt archive replaces the file at this path, so the permissions must
  // be carried over to it on purpose.
  const auto mode =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read;
  std::filesystem::permissions(files.source, mode);
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_bytes(files.source), files.expected);
  EXPECT_EQ(std::filesystem::status(files.source).permissions(), mode);
  EXPECT_EQ(files.folder.listing(), (std::vector<std::string>{"game.mix", "game.mix.patch"}));
}

// The half-written archive a killed run left beside the destination (as
// large as the archive) goes before the next rebuild there; a rebuild that
// is still being written (held) and names not of ours stay.
TEST(ApplyPatchCommand, AHalfWrittenArchiveAKilledRunLeftIsRemovedFirst) {
  Files files;
  write_bytes(files.folder.at(".corvane-0a1b2c3d4e5f.tmp"), Bytes(1 << 16, 7));
  write_bytes(files.folder.at(".corvane-zzzzzzzzzzzz.tmp"), Bytes(16, 1));
  write_bytes(files.folder.at(".corvane-notes.tmp"), Bytes(16, 2));
  // A flock belongs to the open file, not to the process, so the lock taken here also blocks an
  // attempt made through another open within this same test. That lets the test play the part of a
  // second rebuild still running. The handle stays open until apply_patch has returned, since
  // closing it would release the lock.
  const int held = ::open(files.folder.at(".corvane-zzzzzzzzzzzz.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto result = apply_patch({files.source, files.source, files.patch});
  ::close(held);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_bytes(files.source), files.expected);
  // Only the unlocked file with a twelve-character middle part has gone. The one called notes
  // survives without a lock, because its name doesn't have that form.
  EXPECT_EQ(files.folder.listing(), (std::vector<std::string>{".corvane-notes.tmp", ".corvane-zzzzzzzzzzzz.tmp",
                                                              "game.mix", "game.mix.patch"}));
}

TEST(ApplyPatchCommand, MissingSourceFailsBeforeThePatchIsOpened) {
  Files files;
  std::filesystem::remove(files.source);
  // Non-blocking mode makes the read below return -1 when no event is queued, instead of waiting
  // forever for one.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is added after the fixture has written the patch, because that write opens the file
  // too and would be counted.
  ASSERT_GE(::inotify_add_watch(watch, files.patch.c_str(), IN_OPEN), 0);

  auto result = apply_patch({files.source, files.folder.at("out.mix"), files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  char events[4096];
  // A negative result means no open was recorded. Any event would give a positive byte count and
  // fail the check.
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
    // The file has to go first, since a directory can't be created over it.
    if (c.source_is_folder) {
      std::filesystem::remove(files.source);
      std::filesystem::create_directory(files.source);
    }
    if (c.patch_missing) std::filesystem::remove(files.patch);
    auto result = apply_patch({files.source, files.folder.at("out.mix"), files.patch});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(files.folder.at("out.mix")));
  }
}

// Entries big enough that their blocks are copied in several pieces, with
// sizes that leave padding behind most of them.
NamedData sizable_entries(const std::string& prefix, int count, unsigned seed) {
  // The same arguments give the same bytes, while another seed gives other contents under the same
  // names. Sizes range from 100,000 to 1,599,999 bytes.
  std::mt19937 random(seed);
  NamedData named;
  for (int i = 0; i < count; ++i) {
    std::string data(100'000 + random() % 1'500'000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    named.emplace_back(prefix + std::to_string(i) + ".bin", std::move(data));
  }
  return named;
}

// The later members are built from the earlier ones, so the order of declaration matters.
struct SizableScenario {
  NamedData source = sizable_entries("data/", 6, 1);
  NamedData replacements = sizable_entries("data/", 2, 2);  // data/0.bin and data/1.bin anew
  NamedData added = {{"new.txt", "added"}};
  Bytes source_bytes = archive_bytes(source);
  // The manifest names data/1.bin before data/0.bin on purpose: replacements stay in the source's
  // slots, so expected still begins with 0, then 1. data/5.bin is dropped and new.txt follows
  // data/4.bin.
  Bytes patch_bytes_ =
      patch_bytes(R"({"removedFiles":["data/5.bin"],"updatedFiles":["data/1.bin","data/0.bin","new.txt"]})",
                  {replacements[0], replacements[1], added[0]});
  // What the in-memory writer makes of the rebuilt list.
  Bytes expected = archive_bytes({replacements[0], replacements[1], source[2], source[3], source[4], added[0]});
};

TEST(ApplyPatchCommand, StreamedRebuildIsByteForByteTheWritersArchive) {
  SizableScenario scenario;
  TempDir folder;
  const std::string source = folder.at("game.mix"), patch = folder.at("game.mix.patch");
  write_bytes(source, scenario.source_bytes);
  write_bytes(patch, scenario.patch_bytes_);

  // The first run writes to another name and leaves the source as it was, so the second run starts
  // from the same input and must give the same bytes.
  auto elsewhere = apply_patch({source, folder.at("patched.mix"), patch});
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(read_bytes(folder.at("patched.mix")) == scenario.expected);

  // Onto itself: the source is read while the new archive is written.
  auto onto_itself = apply_patch({source, source, patch});
  ASSERT_TRUE(onto_itself) << onto_itself.error();
  EXPECT_TRUE(read_bytes(source) == scenario.expected);
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"game.mix", "game.mix.patch", "patched.mix"}));
}

// Blocks cannot be copied by the kernel between different file systems
// (here a memory file system and the scratch folder's): the copy goes
// through a bounded buffer instead, with the same result.
TEST(ApplyPatchCommand, CopiesAcrossFileSystems) {
  SizableScenario scenario;
  TempDir folder;
  struct stat shm {
  }, scratch{};
  // Two paths with the same device number are on one file system and would not exercise the
  // fallback copy, so the test is skipped then.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.path().c_str(), &scratch) != 0 || shm.st_dev == scratch.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string shm_folder = "/dev/shm/crvmixer-XXXXXX";
  ASSERT_TRUE(::mkdtemp(shm_folder.data()));
  const std::string source = shm_folder + "/game.mix", patch = shm_folder + "/game.mix.patch";
  write_bytes(source, scenario.source_bytes);
  write_bytes(patch, scenario.patch_bytes_);

  auto applied = apply_patch({source, folder.at("game.mix"), patch});
  // Applying the patch again changes nothing: data/5.bin is already gone and an unknown removal is
  // ignored, while data/0.bin, data/1.bin and new.txt are replaced by equal bytes. This run copies
  // the source's blocks in the opposite direction, with the patch on the destination's side.
  auto back = apply_patch({folder.at("game.mix"), shm_folder + "/back.mix", patch});
  // Both results are read before the folder is removed, and the folder is removed before the
  // assertions, because TempDir doesn't look after it and a failed ASSERT would leave it behind.
  const Bytes forth_bytes = read_bytes(folder.at("game.mix"));
  const Bytes back_bytes = read_bytes(shm_folder + "/back.mix");
  std::filesystem::remove_all(shm_folder);

  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(forth_bytes == scenario.expected);
  // The rebuilt archive patched once more: the same entries, as the writer lays them out.
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back_bytes == scenario.expected);
}

// Each fault is tried against an existing file, the source itself and a new name. Refusing it must
// change no bytes and leave no new file in any of the three.
TEST(ApplyPatchCommand, TableFaultsAreRefusedBeforeTheDestinationIsTouched) {
  // One byte more than the 254 that the expected error gives as the limit.
  const std::string long_name(255, 'n');
  const Bytes good_source = archive_bytes({{"a", std::string(70'000, 'a')}, {"b", "2"}});
  const Bytes good_patch = patch_bytes(R"({"removedFiles":[],"updatedFiles":["b"]})", {{"b", "3"}});
  const Bytes out_of_bounds = build({.entries = {{.stored_name = "x", .data = "abc", .offset = 30, .size = 20}}});
  struct Case {
    std::string label;
    Bytes source;
    Bytes patch;
    std::string error;
  };
  // For the cut names table, the entry claims a length of 200 while its name has one byte. That
  // byte is the last of the archive, so the read starts at size minus 1 with 1 byte left. The
  // length comes from a well-formed archive with the same entry, which is just as long. In the
  // last case "b" is found in the patch, so the error names "missing".
  const Case cases[] = {
      {"block beyond the source's end", out_of_bounds, good_patch,
       "Attempted to read out of bounds: tried to read 20 bytes at position 30, but only " +
           std::to_string(out_of_bounds.size() - 30) + " bytes left"},
      {"block beyond the patch's end", good_source, out_of_bounds,
       "Attempted to read out of bounds: tried to read 20 bytes at position 30, but only " +
           std::to_string(out_of_bounds.size() - 30) + " bytes left"},
      {"source with a wrong id", build({.entries = {{.stored_name = "a", .data = "1", .id = 0xdeadbeef}}}), good_patch,
       "CRC mismatch for a. deadbeef != d3d99e8b"},
      {"names table cut short", build({.entries = {{.stored_name = "a", .data = "1", .length = 200}}}), good_patch,
       "Attempted to read out of bounds: tried to read 200 bytes at position " +
           std::to_string(build({.entries = {{.stored_name = "a", .data = "1"}}}).size() - 1) +
           ", but only 1 bytes left"},
      {"name the writer cannot hold", build({.entries = {{.stored_name = long_name, .data = "x"}}}), good_patch,
       "File name is 255 bytes long, but a MIX archive holds at most 254: " + long_name},
      {"update the patch lacks", good_source,
       patch_bytes(R"({"removedFiles":[],"updatedFiles":["b","missing"]})", {{"b", "3"}}),
       "PATCH does not contain file to update: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    write_bytes(folder.at("game.mix"), c.source);
    write_bytes(folder.at("game.mix.patch"), c.patch);
    const Bytes original = bytes_of("the archive as it was");
    write_bytes(folder.at("existing.mix"), original);

    auto onto_existing = apply_patch({folder.at("game.mix"), folder.at("existing.mix"), folder.at("game.mix.patch")});
    ASSERT_FALSE(onto_existing);
    EXPECT_EQ(onto_existing.error(), c.error);
    EXPECT_EQ(read_bytes(folder.at("existing.mix")), original);

    // Here the source is also the destination, so the file must still hold the faulty bytes it
    // started with.
    auto onto_itself = apply_patch({folder.at("game.mix"), folder.at("game.mix"), folder.at("game.mix.patch")});
    ASSERT_FALSE(onto_itself);
    EXPECT_EQ(onto_itself.error(), c.error);
    EXPECT_EQ(read_bytes(folder.at("game.mix")), c.source);

    auto onto_new = apply_patch({folder.at("game.mix"), folder.at("new.mix"), folder.at("game.mix.patch")});
    ASSERT_FALSE(onto_new);
    EXPECT_EQ(folder.listing(), (std::vector<std::string>{"existing.mix", "game.mix", "game.mix.patch"}));
  }
}

// Writes an archive whose entries are views into one buffer, so that a large
// archive needs little memory to make.
void write_archive(const std::string& path, const std::vector<MixEntry>& entries) {
  // Planning needs the sizes of all entries, so it comes before the file is opened. The data goes
  // from the shared buffer to the sink without the archive ever being assembled in memory.
  const MixLayout layout = plan_mix(entries);
  auto written = replace_file(path, [&](int fd) -> Result<void> {
    FileSink sink(fd);
    emit_mix(layout, false, sink);
    return sink.finish();
  });
  // A failure here is a failed set-up, not a result under test, so it throws and ends the test.
  if (!written) throw std::runtime_error(written.error());
}

// Compares 1 MiB at a time, so large archives never have to be loaded whole. The last read of a
// file is usually short, which is why the byte counts are compared before the contents.
bool same_contents(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
      return false;
  }
  // Both streams must have stopped at the end of their file. One that couldn't be opened never
  // enters the loop and has no end-of-file mark, so a missing file counts as different.
  return first.eof() && second.eof();
}

// The line looks like "VmData:   1234 kB". Dropping the seven characters of the label leaves text
// from which stoull skips the spaces and stops at the unit; the factor 1024 then gives bytes.
// Without such a line the result is 0.
std::uint64_t data_segment_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// The archives' data blocks never pass through the process's memory: a run
// whose memory may grow by far less than the archive still patches it.
TEST(ApplyPatchCommand, PatchesArchivesLargerThanTheMemoryItMayUse) {
  // Six blocks of 12 MiB make a 72 MiB archive, while the run may grow by 32 MiB. Loading the
  // archive whole would therefore fail.
  constexpr std::size_t block = 12 << 20;
  constexpr std::uint64_t allowed_growth = 32 << 20;
  // The 64 spare bytes cover the shifts used below, the largest being 40.
  auto pattern = std::make_shared<Bytes>(block + 64);
  std::mt19937 random(5);
  for (auto& byte : *pattern) byte = static_cast<std::uint8_t>(random());
  auto entry = [&](std::string name, std::size_t shift) {
    MixEntry e;
    e.name = std::move(name);
    e.data = ByteBlock(pattern, pattern->data() + shift, block);
    return e;
  };
  std::vector<MixEntry> source, expected;
  for (std::size_t i = 0; i < 6; ++i) {
    source.push_back(entry("part" + std::to_string(i), i));
    // Only part2 differs from the source. Its replacement is the same buffer viewed from byte 40
    // instead of byte 2.
    expected.push_back(i == 2 ? entry("part2", 40) : source.back());
  }
  MixEntry manifest;
  manifest.name = ".corvane.patch";
  manifest.data = ByteBlock::copy_of(bytes_of(R"({"removedFiles":[],"updatedFiles":["part2"]})"));
  TempDir folder;
  write_archive(folder.at("game.mix"), source);
  write_archive(folder.at("game.mix.patch"), {entry("part2", 40), manifest});
  write_archive(folder.at("expected.mix"), expected);

  // The limit is set in a child process, so the test program keeps its own memory allowance and
  // needs no restoring.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The current size is measured inside the child, so the pattern buffer it inherited counts as
    // the starting point and not as growth.
    const rlimit limit{data_segment_bytes() + allowed_growth, data_segment_bytes() + allowed_growth};
    // Exit code 3 marks a limit that couldn't be set, apart from the 1 of a failed patch run.
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(3);
    // The child leaves through _exit, so no destructors run and its copy of folder doesn't delete
    // the files that the parent still has to compare.
    auto result = apply_patch({folder.at("game.mix"), folder.at("game.mix"), folder.at("game.mix.patch")});
    if (!result) std::fprintf(stderr, "apply_patch: %s\n", result.error().c_str());
    ::_exit(result ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the patch run failed within its memory";
  // The comparison works in chunks and yields a plain bool, so a mismatch doesn't print two 72 MiB
  // archives.
  EXPECT_TRUE(same_contents(folder.at("game.mix"), folder.at("expected.mix")));
}

// A copy that fails part-way (here at the file size limit, which stops root
// as well) reports the system's text and leaves the old archive whole.
TEST(ApplyPatchCommand, FailedCopyKeepsTheOldArchive) {
  TempDir folder;
  const std::string source = folder.at("game.mix"), patch = folder.at("game.mix.patch");
  // The payload alone is several times the 64 KiB limit set below, so the copy stops inside its
  // first block. Both inputs are written before the limit is lowered, or the set-up itself would
  // hit it.
  const Bytes source_bytes = archive_bytes({{"payload.bin", std::string(300 * 1024, 'p')}, {"note", "old"}});
  write_bytes(source, source_bytes);
  write_bytes(patch, patch_bytes(R"({"removedFiles":[],"updatedFiles":["note"]})", {{"note", "new"}}));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto applied = apply_patch({source, source, patch});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);

  // The limit and handler are back in place by now, so a failed assertion can't pass them on to
  // later tests.
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "File too large (os error 27)");
  EXPECT_TRUE(read_bytes(source) == source_bytes);
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"game.mix", "game.mix.patch"}));
}

TEST(ApplyPatchCommand, AnswersTheRebuildsOwnErrors) {
  Files files;
  // Replaces the fixture's patch with a well-formed archive that has no manifest, so reading
  // succeeds and the refusal comes from the rebuild step.
  write_bytes(files.patch, archive_bytes({{"readme.txt", "no manifest here"}}));
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Invalid PATCH file");
  EXPECT_EQ(read_bytes(files.source), files.source_bytes);
}

TEST(ApplyPatchCommand, TurnsAnInternalFailureIntoItsMessage) {
  // A stored name of 255 bytes without a closing NUL reads fine but cannot be
  // written back; the writer refuses it instead of truncating it.
  Files files;
  const std::string long_name(255, 'n');
  const Bytes source = build({.entries = {{.stored_name = long_name, .data = "x"}}});
  write_bytes(files.source, source);
  // The manifest changes nothing, yet the run still fails: every source entry is written again,
  // including the one whose name is too long.
  write_bytes(files.patch, patch_bytes(R"({"removedFiles":[],"updatedFiles":[]})", {}));
  auto result = apply_patch({files.source, files.source, files.patch});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File name is 255 bytes long, but a MIX archive holds at most 254: " + long_name);
  EXPECT_EQ(read_bytes(files.source), source);
}

// Calls run_guarded directly with small steps, since thrown values such as an int are hard to
// provoke through apply_patch.
TEST(ApplyPatchCommand, GuardAnswersEveryKindOfFailure) {
  struct Case {
    std::string label;
    std::function<CommandResult<void>()> step;
    std::string error;
  };
  // A thrown message passes through unchanged. An empty one, or a thrown value that is no
  // std::exception, gets the fixed text, so the caller doesn't receive an empty error. A returned
  // error isn't an exception and keeps its own text.
  const Case cases[] = {
      {"message", []() -> CommandResult<void> { throw std::runtime_error("File x has no data!"); },
       "File x has no data!"},
      {"empty message", []() -> CommandResult<void> { throw std::runtime_error(""); }, "An unknown panic occurred"},
      {"not an exception", []() -> CommandResult<void> { throw 42; }, "An unknown panic occurred"},
      {"returned error", []() -> CommandResult<void> { return std::unexpected(CommandError("plain")); }, "plain"},
  };
  for (const Case& c : cases) {
    auto result = run_guarded(c.step);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.error) << c.label;
  }
  // A step that succeeds must come back as success, or the guard would turn good runs into
  // failures.
  EXPECT_TRUE(run_guarded([]() -> CommandResult<void> { return {}; }));
}

}  // namespace
}  // namespace corvane::crvmixer

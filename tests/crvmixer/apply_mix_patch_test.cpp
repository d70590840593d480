/*
 * Feeds in-memory archives and patches to apply_mix_patch and compares the file it writes, byte
 * for byte, with an archive built from the expected entries. Failure tests compare the error text
 * and then look at the disk: the old destination must keep its bytes and no extra file may stay in
 * its folder. Table-driven cases run in a fresh TempDir, so a folder listing shows just what that
 * case left behind. The last two tests share one fixture and make the write itself fail, so they
 * undo the mount or the resource limit before an assertion can return early.
 */
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>

#include "crvmixer/apply_mix_patch.hpp"
#include "crvmixer/entry_id.hpp"
#include "crvmixer/patch_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace corvane::crvmixer {
namespace {

using test::archive_bytes;
using test::build;
using test::bytes_of;
using test::NamedData;
using test::patch_bytes;
using test::RawArchive;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The literal is split because a hex escape swallows every hex digit after it: "\x9fe" would be
// read as one escape, since e is a hex digit. The next three names need no split, as a dot or an r
// ends their escapes.
const std::string strasse =
    "stra\xc3\x9f"
    "e.ini";                                         // ß upper-cases to SS
const std::string ff_ligature = "\xef\xac\x80.dat";  // ﬀ upper-cases to FF, one byte shorter
const std::string n_apostrophe = "\xc5\x89.txt";     // ŉ upper-cases to ʼN, one byte longer
const std::string a_umlaut = "\xc3\x84rger.ini";

// One rebuild from input to output. The order of expected matters, because the test builds an
// archive from it and compares whole files.
struct Scenario {
  std::string label;
  NamedData source;
  std::string manifest;
  NamedData patch;
  NamedData expected;  // in working-list order
};

TEST(ApplyMixPatch, RebuildsTheArchiveAsTheManifestSays) {
  // In the first scenario b.dat is dropped and the unknown name not-there is ignored. c.txt gets
  // its new bytes in its old slot, e.new goes to the end, and the patch entry unused has no effect
  // because the manifest doesn't list it. Removal runs before updating: in the scenario where "a"
  // is in both lists, its slot is gone by the time the update comes, so the new "a" lands behind
  // "b".
  const Scenario scenarios[] = {
      {"remove, replace in place, append",
       {{"a.ini", "1"}, {"b.dat", "22"}, {"c.txt", "333"}, {"d.bin", "4444"}},
       R"({"removedFiles":["b.dat","not-there"],"updatedFiles":["c.txt","e.new"]})",
       {{"c.txt", "new c"}, {"e.new", "brand new"}, {"unused", "not listed"}},
       {{"a.ini", "1"}, {"c.txt", "new c"}, {"d.bin", "4444"}, {"e.new", "brand new"}}},
      {"empty lists rewrite the source",
       {{"a.ini", "1"}, {"A.INI", "2"}, {"z", ""}},
       R"({"removedFiles":[],"updatedFiles":[]})",
       {},
       {{"a.ini", "1"}, {"A.INI", "2"}, {"z", ""}}},
      {"a removed name shared by two entries removes both",
       {{"x", "1"}, {"y", "2"}, {"x", "3"}},
       R"({"removedFiles":["x","x"],"updatedFiles":[]})",
       {},
       {{"y", "2"}}},
      {"a name in both lists is removed, then appended",
       {{"a", "old"}, {"b", "kept"}},
       R"({"removedFiles":["a"],"updatedFiles":["a"]})",
       {{"a", "new"}},
       {{"b", "kept"}, {"a", "new"}}},
      {"a name differing only in case is appended beside the source entry",
       {{"Readme.txt", "old"}},
       R"({"removedFiles":[],"updatedFiles":["README.TXT"]})",
       {{"README.TXT", "new"}, {"Readme.txt", "not listed"}},
       {{"Readme.txt", "old"}, {"README.TXT", "new"}}},
      {"a name listed twice acts once; only the first same-named entry is replaced",
       {{"x", "1"}, {"x", "2"}},
       R"({"removedFiles":[],"updatedFiles":["x","x","y","y"]})",
       {{"x", "9"}, {"y", "new"}},
       {{"x", "9"}, {"x", "2"}, {"y", "new"}}},
      {"names whose upper case changes length",
       {{strasse, "a"}, {ff_ligature, "b"}, {n_apostrophe, "c"}},
       R"({"removedFiles":["\u0149.txt"],"updatedFiles":["\ufb00.dat","\u00c4rger.ini"]})",
       {{ff_ligature, "B"}, {a_umlaut, "new"}},
       {{strasse, "a"}, {ff_ligature, "B"}, {a_umlaut, "new"}}},
      {"the manifest reaches the output only when listed",
       {{"a", "1"}},
       R"({"removedFiles":[],"updatedFiles":[".corvane.patch"]})",
       {},
       {{"a", "1"}, {".corvane.patch", R"({"removedFiles":[],"updatedFiles":[".corvane.patch"]})"}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.label);
    TempDir folder;
    const std::string destination = folder.at("out.mix");
    auto applied = apply_mix_patch(archive_bytes(s.source), patch_bytes(s.manifest, s.patch), destination);
    ASSERT_TRUE(applied) << applied.error();
    // Comparing whole files also catches a wrong id, table order or padding, which a comparison of
    // names and data would let through.
    EXPECT_EQ(read_bytes(destination), archive_bytes(s.expected));
    // A temporary file forgotten after a successful run would show up here as a second name.
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"out.mix"});
  }
}

// Reads the ids back from the written archive. One name comes from the source and two from the
// patch, so both routes into the output are covered.
TEST(ApplyMixPatch, WritesIdsOfTheFullUpperCaseForms) {
  TempDir folder;
  const std::string destination = folder.at("out.mix");
  auto applied = apply_mix_patch(archive_bytes({{strasse, "a"}}),
                                 patch_bytes(R"({"removedFiles":[],"updatedFiles":["\ufb00.dat","\u0149.txt"]})",
                                             {{ff_ligature, "b"}, {n_apostrophe, "c"}}),
                                 destination);
  ASSERT_TRUE(applied) << applied.error();
  auto read = read_mix(read_bytes(destination), false, false);
  ASSERT_TRUE(read) << read.error();
  std::vector<std::pair<std::string, std::string>> ids;
  // The vector keeps the order in which read_mix returns the entries, and the checks below rely on
  // that order by index.
  for (const MixEntry& e : read->entries) ids.emplace_back(e.name, e.crc);
  // Sorted by id: CRC-32 of "ﬀ.DAT" -> "FF.DAT", "ʼN.TXT", "STRASSE.INI".
  EXPECT_EQ(ids[0], std::make_pair(ff_ligature, std::string("0d6af383")));
  // This id is compared with name_crc_hex rather than a fixed number, so it proves that the file
  // and that function agree. The fixed value above is what ties the ids to a known result.
  EXPECT_EQ(ids[1].first, n_apostrophe);
  EXPECT_EQ(ids[1].second, name_crc_hex(n_apostrophe));
  EXPECT_EQ(ids[2].first, strasse);
}

// A patch may carry its manifest under either of two names, in any letter case. When both are
// present, position in the archive decides, not which name it is.
TEST(ApplyMixPatch, TakesTheFirstManifestEntryInArchiveOrder) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> patch_order;  // name, manifest listing one update
    std::string chosen;
  };
  // The two manifests differ just in the entry they ask for, so the rebuilt archive reveals which
  // one was obeyed.
  const std::string use_one = R"({"removedFiles":[],"updatedFiles":["one"]})";
  const std::string use_two = R"({"removedFiles":[],"updatedFiles":["two"]})";
  // Swapping the same two manifests in the first two cases must swap the result: .kfppatch first
  // gives "one", .corvane.patch first gives "two". The Kelvin sign's literal is split because the
  // f after \xaa would otherwise join the escape.
  const Case cases[] = {
      {"older name first", {{".kfppatch", use_one}, {".corvane.patch", use_two}}, "one"},
      {"current name first", {{".corvane.patch", use_two}, {".kfppatch", use_one}}, "two"},
      {"capital letters", {{".CORVANE.PATCH", use_one}}, "one"},
      {"mixed case older name", {{".KfpPatch", use_two}}, "two"},
      {"Kelvin sign lower-cases to k",
       {{".\xe2\x84\xaa"
         "fppatch",
         use_one}},
       "one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawArchive patch;  // built by hand to control the order of the entries
    for (const auto& [name, manifest] : c.patch_order) patch.entries.push_back({.stored_name = name, .data = manifest});
    // Both updates are in every patch, so obeying the wrong manifest still succeeds and shows up
    // as wrong contents instead of a missing-entry error.
    patch.entries.push_back({.stored_name = "one", .data = "1"});
    patch.entries.push_back({.stored_name = "two", .data = "2"});
    TempDir folder;
    auto applied = apply_mix_patch(archive_bytes({{"base", "b"}}), build(patch), folder.at("out.mix"));
    ASSERT_TRUE(applied) << applied.error();
    // The chosen name also selects the data, "1" for one and "2" for two. The entry that wasn't
    // chosen must be absent from the output.
    EXPECT_EQ(read_bytes(folder.at("out.mix")),
              archive_bytes({{"base", "b"}, {c.chosen, c.chosen == "one" ? "1" : "2"}}));
  }
}

TEST(ApplyMixPatch, KeepsTheSourceMagic) {
  // The patch is built with the opposite magic each time, so an output that took its magic from
  // the patch would fail in both rounds.
  for (bool source_mix2 : {false, true}) {
    TempDir folder;
    auto applied =
        apply_mix_patch(archive_bytes({{"a", "1"}}, source_mix2),
                        patch_bytes(R"({"removedFiles":[],"updatedFiles":["b"]})", {{"b", "2"}}, !source_mix2),
                        folder.at("out.mix"));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(read_bytes(folder.at("out.mix")), archive_bytes({{"a", "1"}, {"b", "2"}}, source_mix2));
  }
}

// Together the two entries hold 34,000,001 bytes, and the empty manifest makes the output a plain
// rewrite of them.
TEST(ApplyMixPatch, WritesLargeArchivesWhole) {
  // NOLINTNEXTLINE(bugprone-string-constructor): the large sizes are the point
  const NamedData big = {{"first.bin", std::string(17'000'000, 'a')}, {"second.bin", std::string(17'000'001, 'b')}};
  TempDir folder;
  auto applied = apply_mix_patch(archive_bytes(big), patch_bytes(R"({"removedFiles":[],"updatedFiles":[]})", {}),
                                 folder.at("out.mix"));
  ASSERT_TRUE(applied) << applied.error();
  const Bytes written = read_bytes(folder.at("out.mix"));
  // Without a floor on the size, the comparison below could pass on two archives that were cut
  // short in the same way.
  EXPECT_GT(written.size(), 32'000'000u);
  // EXPECT_TRUE on the comparison keeps a failure from printing both archives, as EXPECT_EQ would.
  EXPECT_TRUE(written == archive_bytes(big));
}

struct FailureCase {
  std::string label;
  Bytes source;
  Bytes patch;
  std::string error;
};

// Each case runs twice, once onto an existing file and once onto a new name, because a failure
// must neither change the one nor create the other.
TEST(ApplyMixPatch, FailsWithItsTextAndLeavesTheDestinationAlone) {
  const Bytes source = archive_bytes({{"a", "1"}});
  // The table claims 20 bytes at position 30 although the entry holds 3. The archive's length
  // isn't written down here, so the expected text works out the remaining bytes as size minus 30.
  Bytes out_of_bounds_patch = build({.entries = {{.stored_name = "x", .data = "abc", .offset = 30, .size = 20}}});
  // The positions follow from the bytes. In "\xc3\x28" the first byte opens a two-byte character
  // that the second doesn't continue, so one byte is bad at index 0. Ten digits fill indexes 0 to
  // 9, so the cut character starts at 10. A byte-order mark is valid UTF-8 and is refused later,
  // by the JSON parser at column 1. The bad sources are paired with the manifest "{}", which would
  // fail too, so their expected texts also show that the source's error wins.
  const FailureCase cases[] = {
      {"no manifest", source, archive_bytes({{"patch.txt", "x"}}), "Invalid PATCH file"},
      {"manifest not utf-8", source, patch_bytes("\xc3\x28", {}), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"manifest cut inside a character", source, patch_bytes("0123456789\xe2\x82", {}),
       "incomplete utf-8 byte sequence from index 10"},
      {"manifest with a byte-order mark", source, patch_bytes("\xef\xbb\xbf{}", {}),
       "expected value at line 1 column 1"},
      {"manifest missing a field", source, patch_bytes("{}", {}), "missing field `removedFiles` at line 1 column 2"},
      {"update the patch lacks", source,
       patch_bytes(R"({"removedFiles":["a"],"updatedFiles":["b","missing.ini","also-missing"]})", {{"b", "2"}}),
       "PATCH does not contain file to update: missing.ini"},
      {"update differing in case", source, patch_bytes(R"({"removedFiles":[],"updatedFiles":["B"]})", {{"b", "2"}}),
       "PATCH does not contain file to update: B"},
      {"source not an archive", bytes_of("PK\x03\x04 not a mix"), patch_bytes("{}", {}), "Invalid MIX file."},
      {"source with a wrong id", build({.entries = {{.stored_name = "a", .data = "1", .id = 0xdeadbeef}}}),
       patch_bytes("{}", {}), "CRC mismatch for a. deadbeef != d3d99e8b"},
      {"short patch", source, bytes_of("MIX"),
       "Attempted to read out of bounds: tried to read 4 bytes at position 0, but only 3 bytes left"},
      {"patch entry out of bounds", source, out_of_bounds_patch,
       "Attempted to read out of bounds: tried to read 20 bytes at position 30, but only " +
           std::to_string(out_of_bounds_patch.size() - 30) + " bytes left"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    const Bytes original = bytes_of("the archive as it was");
    write_bytes(folder.at("existing.mix"), original);
    auto onto_existing = apply_mix_patch(c.source, c.patch, folder.at("existing.mix"));
    ASSERT_FALSE(onto_existing);
    EXPECT_EQ(onto_existing.error(), c.error);
    EXPECT_EQ(read_bytes(folder.at("existing.mix")), original);

    // The same inputs now go to a name that doesn't exist. The listing must still hold just
    // existing.mix, so neither new.mix nor a temporary file was left.
    auto onto_new = apply_mix_patch(c.source, c.patch, folder.at("new.mix"));
    ASSERT_FALSE(onto_new);
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"existing.mix"});
  }
}

// The inputs are valid here, so the errors can come only from the destination path.
TEST(ApplyMixPatch, ReportsDestinationsThatCannotBeWritten) {
  TempDir folder;
  const Bytes source = archive_bytes({{"a", "1"}});
  const Bytes patch = patch_bytes(R"({"removedFiles":[],"updatedFiles":[]})", {});

  auto missing_folder = apply_mix_patch(source, patch, folder.at("no-such-folder/out.mix"));
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

  std::filesystem::create_directory(folder.at("a-folder"));
  auto onto_folder = apply_mix_patch(source, patch, folder.at("a-folder"));
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  // The folder must stay empty as well as present: a file moved into it would not appear in the
  // outer listing.
  EXPECT_TRUE(std::filesystem::is_empty(folder.at("a-folder")));
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"a-folder"});
}

// A write that fails part-way must not damage the archive being replaced,
// which is often the source itself.
class FailingWrite : public testing::Test {
 protected:
  // 300 KiB of output, much more than the space the tests allow.
  const NamedData big_source = {{"payload.bin", std::string(300 * 1024, 'p')}};
  // The update adds a small entry, so the rebuilt archive is the 300 KiB payload plus a note.
  const Bytes patch = patch_bytes(R"({"removedFiles":[],"updatedFiles":["note"]})", {{"note", "n"}});
  // The old archive is 20 KiB, small enough to be written under both limits, and its contents
  // differ from big_source, so a partial overwrite would be noticed.
  const Bytes original = archive_bytes({{"original", std::string(20 * 1024, 'o')}});
};

TEST_F(FailingWrite, FullDiskKeepsTheOldArchive) {
  TempDir folder;
  const std::string mount_point = folder.at("small-disk");
  std::filesystem::create_directory(mount_point);
  // Mounting needs privileges that many test environments lack, hence the skip. With 128 KiB in
  // all and 20 KiB taken by the old archive, the 300 KiB output runs out of space part-way.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  const std::string destination = mount_point + "/game.mix";
  write_bytes(destination, original);

  auto applied = apply_mix_patch(archive_bytes(big_source), patch, destination);
  // Everything is gathered before the unmount, because the files vanish with it. The assertions
  // wait until after it, because a failed ASSERT returns at once and would leave the mount inside
  // the folder TempDir has to remove.
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(mount_point))
    left.push_back(item.path().filename().string());
  const Bytes after = read_bytes(destination);
  ::umount2(mount_point.c_str(), MNT_DETACH);

  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "No space left on device (os error 28)");
  EXPECT_TRUE(after == original);
  EXPECT_EQ(left, std::vector<std::string>{"game.mix"});
}

TEST_F(FailingWrite, FileSizeLimitKeepsTheOldArchive) {
  TempDir folder;
  const std::string destination = folder.at("game.mix");
  write_bytes(destination, original);

  // The limit stops root as well as anyone; its signal is ignored so that the
  // write fails with an error instead of ending the test program.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. 64 KiB lies
  // above the 20 KiB archive already written and well below the 300 KiB to come.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto applied = apply_mix_patch(archive_bytes(big_source), patch, destination);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);

  // The limit and the signal handler belong to the whole process, so both are restored before the
  // first assertion that could leave the test.
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "File too large (os error 27)");
  EXPECT_TRUE(read_bytes(destination) == original);
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"game.mix"});
}

}  // namespace
}  // namespace corvane::crvmixer

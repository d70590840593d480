/*
 * Pins the MIX format down from both sides: the ids derived from names, the exact bytes write_mix
 * gives, the sizes plan_mix refuses, and what read_mix accepts or rejects. Ordinary archives come
 * from write_mix; odd or faulty ones come from build, which turns a RawArchive with chosen fields
 * overridden into bytes. Layouts and error texts are spelled out in full, so a change to the
 * layout, to a message or to the order of the reader's checks shows up here. The tests share no
 * state.
 */
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>

#include "crvmixer/entry_id.hpp"
#include "crvmixer/mix_archive.hpp"
#include "crvmixer/mix_layout.hpp"
#include "crvmixer/mix_writer.hpp"
#include "crvmixer/raw_archive.hpp"

namespace corvane::crvmixer {
namespace {

using test::build;
using test::bytes_of;
using test::MixBuffer;
using test::RawArchive;
using test::RawEntry;
using test::write_mix;
using test::write_u32_at;

// Copies the data, because callers pass temporary strings that are gone before the entry is used.
// Offset and size keep their defaults, which LaysOutEntriesByIdWithAlignedBlocks relies on.
MixEntry entry(std::string name, std::string_view data) {
  MixEntry e;
  e.name = std::move(name);
  e.data = ByteBlock::copy_of(bytes_of(data));
  return e;
}

// Absent data gets a text of its own, so that it can't pass for a block that is present but empty.
std::string data_of(const MixEntry& e) {
  return e.data ? std::string(reinterpret_cast<const char*>(e.data->data()), e.data->size()) : "<absent>";
}

// Covers only the first `position` bytes; the buffer behind them may be longer.
std::string archive_hex(const MixArchive& archive) { return test::hex(archive.bytes, archive.position); }

// An id ignores case, so "A" and "a" collide on purpose. Upper-casing may change a name's length
// in bytes, which a conversion in place or byte by byte would get wrong. The manifest name has an
// id that is not its plain CRC, and every spelling of it here gives that same id.
TEST(EntryId, FollowsFullUnicodeUpperCaseAndTheManifestRule) {
  struct Case {
    std::string name;
    std::string id;
  };
  const Case cases[] = {
      {"", "00000000"},
      {"A", "d3d99e8b"},
      {"a", "d3d99e8b"},
      {"readme.txt", "89f43909"},
      {"stra\xc3\x9f"
       "e",
       "80efee27"},                      // ß becomes SS
      {"\xef\xac\x80.dat", "0d6af383"},  // U+FB00 ﬀ becomes FF: 3 bytes become 2
      {"\xc5\x89.txt", "4af6364d"},      // U+0149 ŉ becomes ʼN: 2 bytes become 3
      {"\xc3\x84rger.ini", "9e0ec152"},
      {".corvane.patch", "e6fe46b8"},
      {".CORVANE.PATCH", "e6fe46b8"},
      {".Corvane.Patch", "e6fe46b8"},
      {".kfppatch", "20c5780b"},  // the older manifest name has an ordinary id
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_crc_hex(c.name), c.id) << c.name;
    // The same id in its two forms: the text "d3d99e8b" and the number 0xd3d99e8b must agree.
    EXPECT_EQ(entry_crc_key(entry(c.name, "")), std::stoul(c.id, nullptr, 16)) << c.name;
  }
}

// Blocks start at byte 16 in id order, each padded to a multiple of 8: "hello" takes 24 to 31, and
// the empty "A" takes no room, so it shares offset 0x20 with "a". The index at 0x28 is a count and
// 12 bytes per entry (id, offset, size), so the names begin at 40 + 4 + 4 * 12 = 92, or 0x5c. Each
// name has a length byte that counts its closing NUL: 9 for "Data.ini". Numbers are little-endian.
TEST(WriteMix, LaysOutEntriesByIdWithAlignedBlocks) {
  const std::vector<MixEntry> entries = {entry("readme.txt", "hello"), entry("A", ""), entry("Data.ini", "12345678"),
                                         entry("a", "xyz")};
  const MixArchive written = write_mix(entries, 0, false);
  EXPECT_EQ(archive_hex(written),
            "4d495831"
            "28000000"
            "5c000000"
            "00000000"
            "3132333435363738"
            "68656c6c6f000000"
            "78797a0000000000"
            "04000000"
            "56a35986"
            "10000000"
            "08000000"
            "0939f489"
            "18000000"
            "05000000"
            "8b9ed9d3"
            "20000000"
            "00000000"
            "8b9ed9d3"
            "20000000"
            "03000000"
            "04000000"
            "09"
            "446174612e696e6900"
            "0b"
            "726561646d652e74787400"
            "02"
            "4100"
            "02"
            "6100");
  // The names start at 92 and take a 4-byte count and records of 10, 12, 3 and 3 bytes: 92 + 4 +
  // 28 = 124.
  EXPECT_EQ(written.position, 124u);
  EXPECT_FALSE(written.is_mix2);
  // The caller's list is untouched: order, offsets and sizes stay as given.
  ASSERT_EQ(written.entries.size(), 4u);
  // First in the given list but second in the archive: the sorted order stays inside the layout.
  EXPECT_EQ(written.entries[0].name, "readme.txt");
  EXPECT_EQ(written.entries[0].offset, 0u);
  EXPECT_EQ(entries[2].size, 0u);
}

// With no blocks the index count follows the header at 0x10 and the names count at 0x14, 24 bytes
// in all.
TEST(WriteMix, EmptyListGivesHeaderAndTwoZeroCounts) {
  const MixArchive written = write_mix({}, 0, true);
  EXPECT_EQ(archive_hex(written),
            "4d495832"
            "10000000"
            "14000000"
            "00000000"
            "00000000"
            "00000000");
}

TEST(WriteMix, StartsFromTheGivenZeroBufferAndGrowsPastIt) {
  const MixArchive small = write_mix({entry("a", "xyz")}, 1000, false);
  EXPECT_EQ(small.bytes.size(), 1000u);
  // Header, padded block, index count, one index record, names count, then one name record
  // (length, "a", NUL): 47 bytes, well inside the 1000 that stay allocated.
  EXPECT_EQ(small.position, 16u + 8 + 4 + 12 + 4 + 3);

  // Ten bytes can't even hold the header, so the buffer has to grow from the first writes on. The
  // 100-byte block is padded to 104.
  const MixArchive grown = write_mix({entry("a", std::string(100, 'x'))}, 10, false);
  EXPECT_EQ(grown.position, 16u + 104 + 16 + 4 + 3);
  EXPECT_GE(grown.bytes.size(), grown.position);
  EXPECT_EQ(test::hex(grown.bytes, 4), "4d495831");
}

TEST(WriteMix, WriteU32GrowsToTwiceTheLengthOrTheWriteEnd) {
  // Both rules give 4 here: twice the 2 bytes, and the end of a 4-byte write at 0.
  MixBuffer tiny{Bytes(2, 0), 0};
  write_u32_at(tiny, 0x04030201);
  EXPECT_EQ(tiny.bytes, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(tiny.position, 4u);

  // The write ends at 12, past the 10 bytes there are; twice the length, 20, is the larger and
  // wins.
  MixBuffer doubling{Bytes(10, 0), 8};
  write_u32_at(doubling, 0xffffffff);
  EXPECT_EQ(doubling.bytes.size(), 20u);
  EXPECT_EQ(doubling.position, 12u);
}

TEST(WriteMix, RefusesWhatTheFormatCannotHold) {
  // An entry as a headers-only read leaves it: a name and no block.
  MixEntry no_data;
  no_data.name = "headers.only";
  EXPECT_THROW(
      {
        try {
          (void)write_mix({no_data}, 0, false);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "File headers.only has no data!");
          // Thrown on so that EXPECT_THROW still sees the exception after its text was checked.
          throw;
        }
      },
      std::runtime_error);

  // The length byte also counts the closing NUL: 254 + 1 = 255 just fits, while 255 + 1 would need
  // a second byte.
  EXPECT_NO_THROW((void)write_mix({entry(std::string(254, 'n'), "")}, 0, false));
  try {
    (void)write_mix({entry(std::string(255, 'n'), "")}, 0, false);
    ADD_FAILURE() << "a 255-byte name was written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "File name is 255 bytes long, but a MIX archive holds at most 254: " + std::string(255, 'n'));
  }
}

TEST(PlanMix, RefusesBlocksAndTablesBeyondTheFormatsReach) {
  // Address space only: the planner looks at sizes, never at the bytes.
  const std::size_t reserved = std::size_t{5} << 30;
  void* space = ::mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(space, MAP_FAILED);
  const auto* base = static_cast<const std::uint8_t*>(space);
  // All blocks point at the same start of the mapping. They do not own it, so it has to stay
  // mapped until the last plan is made.
  auto block = [&](std::string name, std::size_t size) {
    MixEntry e;
    e.name = std::move(name);
    e.data = ByteBlock(nullptr, base, size);
    return e;
  };
  struct Case {
    std::vector<MixEntry> entries;
    std::string message;
  };
  // One case per limit. A block of 2^32 bytes is one more than a 32-bit size can hold. In the
  // second, readme.txt starts at 16 and ends at exactly 2^32, so A's offset no longer fits in 32
  // bits. In the third, the tables would start at 16 + 2^31, beyond a signed 32-bit offset.
  const Case cases[] = {
      {{block("huge", std::size_t{1} << 32)},
       "File huge is 4294967296 bytes long, but a MIX archive holds blocks of at most 4294967295 bytes"},
      {{block("A", 0xFFFFFFF0), block("readme.txt", 0xFFFFFFF0)},  // readme.txt sorts first
       "File A would start beyond 4 GiB, past what a MIX archive can address"},
      {{block("big", std::size_t{1} << 31)},
       "The archive's tables would start at 2147483664 bytes, beyond the 2 GiB that a MIX archive can address"},
  };
  for (const Case& c : cases) {
    try {
      (void)plan_mix(c.entries);
      ADD_FAILURE() << "planned: " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Just below the limit the tables fit.
  EXPECT_EQ(plan_mix({block("fits", 0x7FFFFF00)}).index_offset, 0x7FFFFF10u);
  ::munmap(space, reserved);
}

TEST(ReadMix, RoundTripKeepsNamesDataAndMagic) {
  // Names that are easily damaged: two with equal ids, two that change when upper-cased, one with
  // a NUL inside and one that is empty. They are all different, so the lookup by name below finds
  // the right original.
  const std::vector<MixEntry> entries = {
      entry("readme.txt", "hello"),
      entry("A", ""),
      entry("a", "lower"),
      entry("stra\xc3\x9f"
            "e.ini",
            "x=1"),
      entry("\xef\xac\x80.dat", std::string(1000, '\x7f')),
      entry(std::string("in\0side", 7), "nul inside the name"),
      entry("", "no name"),
  };
  for (bool mix2 : {false, true}) {
    const MixArchive written = write_mix(entries, 0, mix2);
    // Cuts off the spare room left by the buffer's growth, so the reader gets the archive alone.
    auto read = read_mix(written.bytes.slice(0, written.position), false, false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->is_mix2, mix2);
    ASSERT_EQ(read->entries.size(), entries.size());
    // The archive holds the entries sorted by id, equal ids in list order.
    std::vector<std::string> by_id;
    for (const MixEntry& e : read->entries) {
      by_id.push_back(e.name);
      const auto original =
          std::find_if(entries.begin(), entries.end(), [&](const MixEntry& o) { return o.name == e.name; });
      ASSERT_NE(original, entries.end()) << e.name;
      EXPECT_EQ(data_of(e), data_of(*original));
      EXPECT_EQ(e.crc, name_crc_hex(e.name));
      EXPECT_EQ(e.size, original->data->size());
    }
    // "A" and "a" share an id, so they stand side by side, and only a stable order puts "A" first.
    const auto a = std::find(by_id.begin(), by_id.end(), "A");
    EXPECT_EQ(*(a + 1), "a") << "equal ids keep their list order";
  }
}

// One input that must be refused, with the exact error expected; the flags default to the
// strictest reading.
struct ReadCase {
  std::string label;
  Bytes bytes;
  std::string error;
  bool headers_only = false;
  bool skip_crc = false;
};

// Each archive is broken in one way, or in two to show which check comes first. The numbers follow
// from build's layout, which has no padding and no closing NULs: with one entry "x" holding "abc",
// the file is 16 + 3 + 4 + 12 + 4 + 2 = 41 bytes, so a block of 100 at 16 finds 25 left. A
// position outside the file, negative ones included, reports 0 bytes left.
TEST(ReadMix, ReportsTheFirstFaultWithItsText) {
  const std::string wrong_id_name = "readme.txt";
  // Wrong id and wrong offset in one entry: the bounds error has to win.
  RawArchive bounds_and_crc{.entries = {{.stored_name = "x", .data = "abc", .id = 1, .offset = 999}}};
  RawArchive two_wrong{
      .entries = {{.stored_name = "first", .data = "1", .id = 7}, {.stored_name = "second", .data = "2", .id = 8}}};
  // Here the index offset is bad as well, so getting the UTF-8 error proves that the names are
  // read before the index.
  RawArchive bad_name_first{.entries = {{.stored_name = "ok", .data = "1"}, {.stored_name = "b\xc3\x28", .data = "2"}},
                            .index_offset = -40};
  // The huge names count isn't checked up front: the reader takes the first name, then fails on
  // the missing length byte of a second one at 38. The last case sets headers_only, where the bad
  // offset goes unnoticed but the wrong id does not.
  const ReadCase cases[] = {
      {"two bytes", bytes_of("MI"),
       "Attempted to read out of bounds: tried to read 4 bytes at position 0, but only 2 bytes left"},
      {"MIX3", build({.magic = "MIX3"}), "Invalid MIX file."},
      {"lower case magic", build({.magic = "mix1"}), "Invalid MIX file."},
      {"short header", bytes_of(std::string("MIX1\x10\x00\x00\x00\x14\x00", 10)),
       "Attempted to read out of bounds: tried to read 4 bytes at position 8, but only 2 bytes left"},
      {"negative names offset", build({.names_offset = -5}),
       "Attempted to read out of bounds: tried to read 4 bytes at position -5, but only 0 bytes left"},
      {"negative index offset", build({.index_offset = -8}),
       "Attempted to read out of bounds: tried to read 4 bytes at position -8, but only 0 bytes left"},
      {"names offset past the end", build({.names_offset = 1000}),
       "Attempted to read out of bounds: tried to read 4 bytes at position 1000, but only 0 bytes left"},
      {"block offset past the end", build({.entries = {{.stored_name = "x", .data = "abc", .offset = 1000}}}),
       "Attempted to read out of bounds: tried to read 3 bytes at position 1000, but only 0 bytes left"},
      {"block running past the end", build({.entries = {{.stored_name = "x", .data = "abc", .size = 100}}}),
       "Attempted to read out of bounds: tried to read 100 bytes at position 16, but only 25 bytes left"},
      {"name running past the end", build({.entries = {{.stored_name = "x", .data = "", .length = 200}}}),
       "Attempted to read out of bounds: tried to read 200 bytes at position 37, but only 1 bytes left"},
      {"count far beyond the file", build({.entries = {{.stored_name = "x", .data = ""}}, .names_count = 0x7FFFFFFF}),
       "Attempted to read out of bounds: tried to read 1 bytes at position 38, but only 0 bytes left"},
      {"invalid utf-8 in a name", build({.entries = {{.stored_name = std::string("ab\xc3\x28", 4), .data = ""}}}),
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"surrogate code in a name", build({.entries = {{.stored_name = "\xed\xa0\x80", .data = ""}}}),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"name ending inside a sequence", build({.entries = {{.stored_name = "abc\xe2\x82", .data = ""}}}),
       "incomplete utf-8 byte sequence from index 3"},
      {"wrong stored id", build({.entries = {{.stored_name = wrong_id_name, .data = "", .id = 0x12345678}}}),
       "CRC mismatch for readme.txt. 12345678 != 89f43909"},
      {"manifest under its plain crc",
       build({.entries = {{.stored_name = ".CORVANE.PATCH", .data = "", .id = 0x0c1a4909}}}),
       "CRC mismatch for .CORVANE.PATCH. 0c1a4909 != e6fe46b8"},
      {"bounds before crc", build(bounds_and_crc),
       "Attempted to read out of bounds: tried to read 3 bytes at position 999, but only 0 bytes left"},
      {"first wrong entry in index order", build(two_wrong), "CRC mismatch for first. 00000007 != 65252ce7"},
      {"names before index records", build(bad_name_first), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"headers only still checks ids", build({.entries = {{.stored_name = "x", .data = "", .id = 5, .offset = 999}}}),
       "CRC mismatch for x. 00000005 != b7b2364b", true},
  };
  for (const ReadCase& c : cases) {
    auto read = read_mix(c.bytes, c.skip_crc, c.headers_only);
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error(), c.error) << c.label;
  }
}

// The counterpart of the fault table: unusual archives that must still be read, each traced under
// its own label.
TEST(ReadMix, AcceptsWhatTheFormatAllows) {
  {
    SCOPED_TRACE("counts of zero or less give no entries");
    for (std::int32_t count : {0, -1}) {
      auto read = read_mix(build({.entries = {{.stored_name = "x", .data = "a"}}, .names_count = count}), false, false);
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(read->entries.empty());
    }
  }
  {
    SCOPED_TRACE("the names count rules over the index count");
    // The index claims 9 entries but the names table holds one, and one is what comes back.
    auto read = read_mix(build({.entries = {{.stored_name = "x", .data = "a"}}, .index_count = 9}), false, false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->entries.size(), 1u);
  }
  {
    SCOPED_TRACE("NULs at the ends go, a NUL inside stays; length 0 is the empty name");
    auto read = read_mix(build({.entries = {{.stored_name = std::string("\0\0na\0me\0", 8), .data = "1"},
                                            {.stored_name = "", .data = "2"}}}),
                         false, false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->entries[0].name, std::string("na\0me", 5));
    EXPECT_EQ(read->entries[1].name, "");
    EXPECT_EQ(read->entries[1].crc, "00000000");
  }
  {
    SCOPED_TRACE("a block ending exactly at the end of the file");
    Bytes bytes = build({.entries = {{.stored_name = "x", .data = "abc"}}});
    // Both builds have the same length, since only field values differ, so the length of the first
    // can place the block in the second.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The file is 41 bytes long, so the block covers bytes 39 and 40 and ends right at the end; an
    // off-by-one in the bounds check would refuse it.
    bytes = build({.entries = {{.stored_name = "x", .data = "abc", .offset = length - 2, .size = 2}}});
    auto read = read_mix(bytes, false, false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(data_of(read->entries[0]), "\x01x");  // the last name record: its length byte and name
    EXPECT_EQ(read->entries[0].offset, length - 2);
  }
  {
    SCOPED_TRACE("headers only: blocks are not read, so out-of-bounds ones pass");
    const Bytes bytes = build({.entries = {{.stored_name = "x", .data = "", .offset = 999, .size = 50}}});
    auto read = read_mix(bytes, false, true);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->entries[0].data.has_value());
    // The size still comes from the index record, though no 50 bytes exist at 999.
    EXPECT_EQ(read->entries[0].size, 50u);
    // With both flags set, a wrong id passes too.
    auto lenient = read_mix(build({.entries = {{.stored_name = "x", .data = "", .id = 5, .offset = 999}}}), true, true);
    EXPECT_TRUE(lenient) << lenient.error();
  }
  {
    SCOPED_TRACE("MIX2 magic; the header word at 12 is ignored");
    Bytes bytes = build({.magic = "MIX2", .entries = {{.stored_name = "x", .data = "q"}}});
    bytes[12] = 0xAB;
    auto read = read_mix(bytes, false, false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->is_mix2);
    EXPECT_EQ(data_of(read->entries[0]), "q");
  }
}

}  // namespace
}  // namespace corvane::crvmixer

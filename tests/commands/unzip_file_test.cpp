/*
 * Tests unzip_file against the real 7zz, together with the helpers that read 7-Zip's log and turn
 * stored Windows names into relative paths. Archives come from two places: pack runs 7zz over a
 * source folder, and stored_zip writes the bytes itself for names no archiver would store. Most
 * extraction tests then compare the returned names, the files on disk and the modification times,
 * with sources set back to 2001 where a fresh stamp has to show. Several tests also walk the
 * surrounding folder to prove that nothing landed outside the destination and no staging folder
 * stayed behind.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "commands/extraction_log.hpp"
#include "commands/package_commands.hpp"
#include "os/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ExtractionLog, KeepsMarkedLinesAsThe7ZipLogGivesThem) {
  const std::string r = "\xEF\xBF\xBD";
  // Only lines with a "- " marker and some text after it count. A marker at the very start is
  // taken off, repeats included, so "- - a" gives "a". A marker behind leading white space makes
  // the line count but stays in the item, so "  - a" gives "- a".
  struct Case {
    std::string output;
    std::vector<std::string> items;
  } const cases[] = {
      {"", {}},
      {"Extracting archive: a.zip\n--\nPath = a.zip\n\nEverything is Ok\n", {}},
      {"- Data/Sub/file.ext\r\n", {"Data/Sub/file.ext"}},
      {"-x\n-\n- \n", {}},
      {"- - a\n- -a\n  - a\n", {"a", "-a", "- a"}},
      {"- a\n- a\n- \xFF.txt", {"a", "a", r + ".txt"}},  // repeats kept, last line without line feed
      {"- a\r\r\n- b\rc\n", {"a", "b\rc"}},              // a lone CR stays, trailing white space goes
      {"\xC2\xA0- nbsp first\n- \xE3\x80\x80wide\xE3\x80\x80\n", {"- nbsp first", "wide"}},
      {"- Data/\n- Data/f\n\n", {"Data/", "Data/f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_extracted_paths(c.output), c.items) << c.output;

  // Only "/" separates here, so "a\b" stays whole. A folder such as "Data/" gives an empty name,
  // which is why the lists from unzip_file below contain empty strings.
  struct Name {
    std::string item, name;
  } const names[] = {{"Data/Sub/file.ext", "file.ext"}, {"a", "a"}, {"Data/", ""}, {"a\\b", "a\\b"}, {"", ""}};
  for (const auto& n : names) EXPECT_EQ(last_path_component(n.item), n.name) << n.item;
}

// Stored names are outside data: whatever bytes they hold, the path made of
// them has no separator inside a component and cannot climb out.
TEST(ExtractionLog, WindowsNamesNeverLeadOutside) {
  // The fixed seed gives the same 5000 names on every run, so a failure can be repeated.
  std::mt19937 random(20261217);
  // Dots and separators make up a large share, so "..", doubled separators and leading ones come
  // up often. The two bytes of the accented letter are drawn singly, which also yields names that
  // are not valid UTF-8.
  const std::string alphabet = "ab./\\:\xC3\xA9 ";
  for (int round = 0; round < 5000; ++round) {
    std::string name;
    // Lengths run from 0 to 23, so the empty name is covered too.
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) name += alphabet[random() % alphabet.size()];
    for (const auto& component : windows_path_components(name)) {
      EXPECT_FALSE(component.empty()) << name;
      EXPECT_NE(component, ".") << name;
      EXPECT_NE(component, "..") << name;
      EXPECT_EQ(component.find_first_of("/\\"), std::string::npos) << name;
    }
    // A trailing "/" is allowed, as it marks a folder; a leading or doubled one would mean an
    // absolute path or an empty component.
    const std::string item = windows_relative_item(name);
    EXPECT_FALSE(item.starts_with('/')) << name;
    EXPECT_EQ(item.find("//"), std::string::npos) << name;
    EXPECT_EQ(item.find('\\'), std::string::npos) << name;
  }
  // The closing separator survives as the folder mark only if a component is left: "..\..\" loses
  // both of its components and becomes empty, not "/".
  EXPECT_EQ(windows_relative_item("Data\\Sub\\"), "Data/Sub/");
  EXPECT_EQ(windows_relative_item("..\\..\\"), "");
  EXPECT_EQ(windows_relative_item("\\abs\\.\\y"), "abs/y");
}

// A stored (uncompressed) zip written byte by byte, for entry names that no
// archiver would store from a real folder, such as "../x".
// `modes` gives an entry's Unix mode (a link: 0120777, its target as data).
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::map<std::string, unsigned long>& modes = {}) {
  // Zip numbers are little-endian. u32 writes its low half first, so 0x04034b50 comes out as the
  // bytes 50 4B 03 04, the "PK" signature of a local header.
  auto u16 = [](std::string& out, unsigned v) { out += char(v & 0xff), out += char((v >> 8) & 0xff); };
  auto u32 = [&](std::string& out, unsigned long v) { u16(out, v & 0xffff), u16(out, (v >> 16) & 0xffff); };
  // Local headers with their data go into one buffer and the central directory into another,
  // because the directory has to follow the last entry's data.
  std::string archive, directory;
  for (const auto& [name, data] : entries) {
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Taken before the header is appended, since the directory entry must point at the start of
    // that header.
    unsigned long offset = archive.size();
    // Method 0 means stored, so the packed and the unpacked size are the same number. The date
    // 0x21 is day 1, month 1, year 0 counted from 1980, the earliest date the format can hold.
    u32(archive, 0x04034b50), u16(archive, 10), u16(archive, 0), u16(archive, 0), u16(archive, 0), u16(archive, 0x21),
        u32(archive, crc), u32(archive, data.size()), u32(archive, data.size()), u16(archive, name.size()),
        u16(archive, 0);
    archive += name + data;
    // The high byte 3 of 0x031e marks the entry as made on Unix, so the upper 16 bits of the
    // external attributes are read as a mode. Without it the link mode 0120777 would not be taken
    // as a link. Names not in modes become plain files with 0644.
    u32(directory, 0x02014b50), u16(directory, 0x031e), u16(directory, 10), u16(directory, 0), u16(directory, 0),
        u16(directory, 0), u16(directory, 0x21), u32(directory, crc), u32(directory, data.size()),
        u32(directory, data.size()), u16(directory, name.size()), u16(directory, 0), u16(directory, 0),
        u16(directory, 0), u16(directory, 0), u32(directory, (modes.contains(name) ? modes.at(name) : 0100644ul) << 16),
        u32(directory, offset);
    directory += name;
  }
  // Read before the directory is appended; afterwards archive.size() would give the end of the
  // directory instead of its start.
  unsigned long directory_offset = archive.size();
  archive += directory;
  u32(archive, 0x06054b50), u16(archive, 0), u16(archive, 0), u16(archive, entries.size()),
      u16(archive, entries.size()), u32(archive, directory.size()), u32(archive, directory_offset), u16(archive, 0);
  return archive;
}

// Sets access and modification time, and for a link its own time, not its target's. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void set_old_time(const fs::path& path) {
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// lstat keeps a link from reporting its target's time. EXPECT is used because ASSERT needs a
// function returning void; on failure the zeroed struct gives time 0, which also fails the "at
// least before" checks.
time_t modified(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.resource_dir = CORVANE_BINARY_DIR; }

  // Runs the real 7zz to pack `source` (its content, not the folder itself).
  void pack(const fs::path& source, const std::string& archive, const std::string& type) {
    // Running inside source and packing "." stores names relative to it. Because of that the
    // archive path has to be absolute, or the file would end up in the source folder.
    os::ProcessOptions options;
    options.working_dir = source.string();
    // -spd turns off 7-Zip's wildcard matching, and "--" ends the switches. The absolute program
    // path keeps packing independent of any PATH a test sets.
    auto run = os::run_process("/usr/bin/7zz", {"a", "-t" + type, "-spd", "--", archive, "."}, options);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->standard_output << run->standard_error;
  }

  TempDir dir_;
  AppHandle app_;
};

// The names cover quotes, non-ASCII letters, wildcards and option look-alikes. If a name ever
// reached a shell, "$(touch pwned)" would leave a file called pwned, which the test looks for.
const std::vector<std::string> odd_files = {
    "Data/Sub/deep file.txt",    "it's \"quoted\".txt", "ünïcødé €.txt", "-leading dash.txt", "--", "a*b?[c].txt",
    "Data/Other/$(touch pwned)",
};

TEST_F(UnzipTest, ExtractsRealArchivesWithOddNamesAndStampsEveryItem) {
  const fs::path source = dir_.path() / "source";
  for (const auto& name : odd_files) test::write_file(source / name, "content of " + name);
  // Done after the last file is written, because creating a file inside a folder renews the
  // folder's own time.
  for (const auto& entry : fs::recursive_directory_iterator(source)) set_old_time(entry.path());
  set_old_time(source);

  for (const std::string type : {"7z", "zip"}) {
    // Odd characters in the archive's name and in the destination as well.
    const std::string archive = dir_.at("-odd 'archive' ü*." + type);
    pack(source, archive, type);
    const std::string destination = dir_.at("out " + type + "/new parent/dest *?[x] 'q' ü");
    // An older file in the same place shows that extraction merges into an existing Data/Sub and
    // overwrites what it finds there.
    test::write_file(fs::path(destination) / "Data/Sub/deep file.txt", "stale content to overwrite");

    // st_mtime has whole seconds here and file systems may stamp from a coarser clock, so one
    // second of slack keeps a stamp made at once from looking too old.
    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 1;
    UnzipFileArgs args{archive, destination};
    auto names = unzip_file(app_, args);
    ASSERT_TRUE(names) << names.error();

    std::vector<std::string> expected = {"deep file.txt",
                                         "it's \"quoted\".txt",
                                         "ünïcødé €.txt",
                                         "-leading dash.txt",
                                         "--",
                                         "a*b?[c].txt",
                                         "$(touch pwned)",
                                         "",
                                         "",
                                         "",
                                         ""};  // the folders Data/, Data/Sub/, Data/Other/ print with "/"
    std::vector<std::string> got = *names;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    // 7z archives list folders; how many depends on the format, so compare the files.
    got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
    expected.erase(std::remove(expected.begin(), expected.end(), std::string()), expected.end());
    EXPECT_EQ(got, expected) << type;

    // Each file is checked by content as well as time, so a right name in the wrong folder would
    // still fail.
    for (const auto& name : odd_files) {
      EXPECT_EQ(test::read_file(fs::path(destination) / name), "content of " + name) << type << " " << name;
      EXPECT_GE(modified(fs::path(destination) / name), before) << type << " " << name;
    }
    EXPECT_GE(modified(fs::path(destination) / "Data/Sub"), before) << type;
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::path(destination) / "pwned"));
  }
}

// A large archive's items are stamped in runs side by side: every item of
// every run, in folders deep and shallow, gets the time of the extraction.
TEST_F(UnzipTest, EveryItemOfALargeArchiveIsStamped) {
  const fs::path source = dir_.path() / "source";
  // 40 and 7 share no factor, so i % 40 and i % 7 meet in all 280 pairs within the first 280
  // files. That makes 40 folders, 280 subfolders and 9000 files.
  constexpr int files = 9000;
  for (int i = 0; i < files; ++i)
    test::write_file(source / ("folder " + std::to_string(i % 40)) / ("sub " + std::to_string(i % 7)) /
                         ("file " + std::to_string(i) + ".txt"),
                     std::to_string(i));
  for (const auto& entry : fs::recursive_directory_iterator(source)) set_old_time(entry.path());
  const std::string archive = dir_.at("large.7z");
  pack(source, archive, "7z");

  const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 1;
  const fs::path destination = dir_.path() / "out";
  auto names = unzip_file(app_, UnzipFileArgs{archive, destination.string()});
  ASSERT_TRUE(names) << names.error();
  // Folders are counted along with files, so the total must be 9000 + 40 + 280 = 9320. A missing
  // item shows in that sum, an unstamped one in old.
  int stamped = 0, old = 0;
  for (const auto& entry : fs::recursive_directory_iterator(destination))
    ++(modified(entry.path()) >= before ? stamped : old);
  EXPECT_EQ(old, 0);
  EXPECT_EQ(stamped, files + 40 + 40 * 7);
}

TEST_F(UnzipTest, AnEntryLeadingOutsideIsNeitherWrittenNorStampedThere) {
  // From zone/dest both "../x" and "a/../../x" would resolve to this very file, so a write outside
  // changes its text and a stamp outside changes its time.
  const fs::path outside = dir_.path() / "zone" / "x";
  test::write_file(outside, "outside");
  set_old_time(outside);
  const fs::path archive = dir_.path() / "zone" / "evil.zip";
  test::write_file(archive, stored_zip({{"../x", "evil"}, {"ok.txt", "fine"}, {"a/../../x", "evil too"}}));
  const fs::path destination = dir_.path() / "zone" / "dest";

  auto names = unzip_file(app_, {archive.string(), destination.string()});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(test::read_file(outside), "outside");
  EXPECT_EQ(modified(outside), 978307200);
  EXPECT_EQ(test::read_file(destination / "ok.txt"), "fine");
  // The returned names come with the last component only, so the entry is still reported as "x"
  // although the outside file is untouched.
  EXPECT_NE(std::find(names->begin(), names->end(), "x"), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "ok.txt"), names->end());
  // Walks the whole temporary folder, so a stray file in a place nobody thought of fails as well.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    EXPECT_TRUE(entry.path().string().starts_with(destination.string()) || entry.path() == outside ||
                entry.path() == archive || entry.path() == outside.parent_path())
        << entry.path();
}

// A staging folder that a killed run left in the destination, with a whole
// package in it, is removed before the next extraction there; one that a
// running extraction holds stays.
TEST_F(UnzipTest, AStagingFolderAKilledRunLeftIsRemovedFirst) {
  const fs::path destination = dir_.path() / "Temp";
  test::write_file(destination / ".corvane-unpack-Ab12Cd" / "game.exe", "half unpacked");
  test::write_file(destination / ".corvane-unpack-Ab12Cd" / "Data" / "terrain.mix", std::string(1 << 16, 'm'));
  test::write_file(destination / ".corvane-unpack-Zz99zz" / "game.exe", "being unpacked");
  test::write_file(destination / ".corvane-unpack-notes.txt", "not one of ours");
  // flock belongs to the open description, so this lock also conflicts with a separate open made
  // in the same process. O_CLOEXEC keeps a started program from inheriting the descriptor and
  // holding the lock.
  const int held = ::open((destination / ".corvane-unpack-Zz99zz").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const fs::path archive = dir_.path() / "core.zip";
  test::write_file(archive, stored_zip({{"game.exe", "MZ"}}));

  auto names = unzip_file(app_, {archive.string(), destination.string()});
  ::close(held);
  ASSERT_TRUE(names) << names.error();
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(destination)) left.insert(entry.path().filename().string());
  // Of the two staging folders only the unlocked one is gone. The plain file with the same prefix
  // stays, so the prefix alone is not enough to have something removed.
  EXPECT_EQ(left, (std::set<std::string>{"game.exe", ".corvane-unpack-Zz99zz", ".corvane-unpack-notes.txt"}));
  EXPECT_EQ(test::read_file(destination / "game.exe"), "MZ");
}

TEST_F(UnzipTest, FailuresGiveTheirTexts) {
  test::write_file(dir_.path() / "corrupt.zip", "PK\x03\x04 this is not really an archive");
  test::write_file(dir_.path() / "a-file", "x");
  struct Case {
    // A bad or missing archive gives the bare text, after the destination has been created,
    // parents included. A destination that is itself a file adds the system's reason, and one
    // below a file gives that reason alone.
    std::string archive, destination, error;
    bool destination_made;
  } const cases[] = {
      {dir_.at("missing.zip"), dir_.at("d1/deeper"), "Error during unzip operation", true},
      {dir_.at("corrupt.zip"), dir_.at("d2"), "Error during unzip operation", true},
      {dir_.at("corrupt.zip"), dir_.at("a-file"), "Error during unzip operation: Not a directory (os error 20)", false},
      {dir_.at("corrupt.zip"), dir_.at("a-file/below"), "Not a directory (os error 20)", false},
  };
  for (const auto& c : cases) {
    auto result = unzip_file(app_, {c.archive, c.destination});
    ASSERT_FALSE(result) << c.destination;
    EXPECT_EQ(result.error(), c.error) << c.destination;
    if (c.destination_made) {
      EXPECT_TRUE(fs::is_directory(c.destination)) << c.destination;
      EXPECT_TRUE(fs::is_empty(c.destination)) << c.destination;  // no work folder left behind
    }
  }
}

// 7-Zip is the system's 7zz, found on PATH (not a copy beside the program).
TEST_F(UnzipTest, SevenZipComesFromPath) {
  // One folder has no 7zz at all and the other has one that fails at once, which tells "not found"
  // apart from "found but failed".
  TempDir empty_path, stub_path;
  test::write_script(stub_path.path() / "7zz", "exit 1");
  test::write_file(dir_.path() / "src" / "f.txt", "f");
  pack(dir_.path() / "src", dir_.at("a.zip"), "zip");
  struct Case {
    std::string path, error;
  } const cases[] = {
      {empty_path.path().string(),
       "Failed to execute 7zip: program not found (7zz is not on PATH; it comes with the 7zip package)"},
      {stub_path.path().string() + ":/usr/bin", "Error during unzip operation"},  // the first 7zz on PATH runs
  };
  for (const auto& c : cases) {
    // Scoped to one round, so each case starts from the original PATH.
    test::ScopedEnv path("PATH", c.path);
    auto result = unzip_file(app_, {dir_.at("a.zip"), dir_.at("out")});
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "out" / "f.txt"));
  // The same call now succeeds with only PATH changed, which shows that the failures above did not
  // come from the archive or the destination.
  test::ScopedEnv path("PATH", "/usr/bin");
  auto names = unzip_file(app_, {dir_.at("a.zip"), dir_.at("out")});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"f.txt"});
}

// Names stored with "\" (as Windows archivers write them) become folders,
// as on Windows; none may lead outside the destination.
TEST_F(UnzipTest, BackslashNamesBecomeFoldersInsideTheDestination) {
  const fs::path zone = dir_.path() / "zone";
  const fs::path destination = zone / "dest";
  // The archive brings a Data folder too, so this file survives only if the two folders are merged
  // instead of one replacing the other.
  test::write_file(destination / "Data" / "earlier.txt", "from an earlier package");
  const fs::path archive = zone / "windows.zip";
  test::write_file(archive, stored_zip({{"Data\\back.txt", "back"},
                                        {"Data\\Sub\\deep.txt", "deep"},
                                        {"..\\x", "dot-dot"},
                                        {"\\abs\\y", "absolute"},
                                        {"a\\..\\..\\z", "inner dot-dot"},
                                        {"mixed/with\\both.txt", "mixed"},
                                        {"Dir\\", ""},
                                        {"plain.txt", "plain"}}));
  auto names = unzip_file(app_, {archive.string(), destination.string()});
  ASSERT_TRUE(names) << names.error();
  // The order is that of the archive. "Dir\" is a folder and gives the empty name in seventh
  // place.
  EXPECT_EQ(*names, (std::vector<std::string>{"back.txt", "deep.txt", "x", "y", "z", "both.txt", "", "plain.txt"}));

  // ".." components are dropped, not resolved: "a\..\..\z" lands at a/z and "..\x" at x. A leading
  // separator is dropped in the same way, so "\abs\y" lands at abs/y.
  struct Expected {
    std::string path, content;
  } const files[] = {
      {"Data/back.txt", "back"}, {"Data/Sub/deep.txt", "deep"},
      {"x", "dot-dot"},          {"abs/y", "absolute"},
      {"a/z", "inner dot-dot"},  {"mixed/with/both.txt", "mixed"},
      {"plain.txt", "plain"},    {"Data/earlier.txt", "from an earlier package"},
  };
  for (const auto& f : files) EXPECT_EQ(test::read_file(destination / f.path), f.content) << f.path;
  EXPECT_TRUE(fs::is_directory(destination / "Dir"));
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(zone)) {
    const std::string path = entry.path().string();
    // A backslash left in any name would mean an item was written under its stored name and never
    // moved into its folders.
    EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << path;
    EXPECT_TRUE(path.starts_with(destination.string()) || entry.path() == archive) << path;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()),
            7);  // Data x abs a mixed Dir plain.txt
}

// A link stored in the archive never carries a later item out of the
// destination, whichever order the items are placed in.
TEST_F(UnzipTest, ALinkInTheArchiveIsNeverFollowedByALaterItem) {
  const fs::path zone = dir_.path() / "zone";
  fs::create_directories(zone / "outside");
  const fs::path archive = zone / "link.zip";
  // The link's target is stored as its data. If the link were created and "link\evil.txt" then
  // placed as link/evil.txt, the write would go through it into zone/outside.
  test::write_file(archive, stored_zip({{"link", "../outside"}, {"link\\evil.txt", "evil"}, {"fine.txt", "fine"}},
                                       {{"link", 0120777ul}}));
  const fs::path destination = zone / "dest";
  auto result = unzip_file(app_, {archive.string(), destination.string()});
  // 7-Zip refuses the link itself ("Dangerous link path was ignored").
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Error during unzip operation")) << result.error();
  EXPECT_TRUE(fs::is_empty(zone / "outside"));
  for (const auto& entry : fs::recursive_directory_iterator(zone))
    EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
  // A refused item makes the call fail, yet the other items are still placed, unlike on a full
  // disk, where nothing new stays.
  EXPECT_EQ(test::read_file(destination / "fine.txt"), "fine");
}

// What the destination already holds is never replaced by a new folder or
// written through: a link there stays a link and its target stays empty,
// while folders new to the destination arrive whole.
TEST_F(UnzipTest, ALinkOrFileInTheDestinationIsNeitherReplacedNorFollowed) {
  const fs::path zone = dir_.path() / "zone";
  fs::create_directories(zone / "outside");
  const fs::path source = zone / "source";
  // Each file holds its own path as text, so the content check also shows which file arrived.
  for (const char* name : {"Data/a.txt", "Data/Sub/b.txt", "Plain/c.txt", "New/Sub/d.txt"})
    test::write_file(source / name, name);
  const std::string archive = (zone / "tree.7z").string();
  pack(source, archive, "7z");
  const fs::path destination = zone / "dest";
  fs::create_directories(destination);
  // The target is relative to the link's folder, so from dest it leads to zone/outside, which
  // exists. Following the link would therefore succeed and leave a.txt there.
  fs::create_directory_symlink("../outside", destination / "Data");
  // The archive needs a folder of this name for Plain/c.txt, so the file stands in its way and has
  // to win.
  test::write_file(destination / "Plain", "a file of the same name");

  auto result = unzip_file(app_, {archive, destination.string()});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Error during unzip operation: ")) << result.error();
  EXPECT_TRUE(fs::is_empty(zone / "outside"));
  EXPECT_TRUE(fs::is_symlink(destination / "Data"));
  EXPECT_EQ(test::read_file(destination / "Plain"), "a file of the same name");
  // The two conflicts do not stop New, which has nothing in its way, from arriving with its
  // subfolder.
  EXPECT_EQ(test::read_file(destination / "New/Sub/d.txt"), "New/Sub/d.txt");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(destination)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Data", "New", "Plain"}));  // no staging folder left
}

// A small disk of its own: a tmpfs mounted for the test (we run as root in
// the test session; where mounting is refused the test says so and skips).
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
    fs::create_directories(where_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // errno is read straight after a failed mount, before another call can change it. The object
    // is valid either way, so a test must ask mounted() before it relies on the size.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) refusal_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if something in it is still open. A disk
    // local to a test is destroyed before the fixture's dir_, so the mount is gone by the time
    // that folder is.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }
  // f_bavail counts units of f_frsize, not of f_bsize. If statvfs fails, the zeroed struct gives
  // 0.
  std::uint64_t free_bytes() const {
    struct statvfs info {};
    ::statvfs(where_.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string refusal_;
};

TEST_F(UnzipTest, AFullDiskStopsTheExtractionAndRemovesWhatItWrote) {
  // 64 MiB of zeros packs into a few kilobytes; the disk holds 4 MiB.
  const fs::path source = dir_.path() / "source";
  test::write_file(source / "readme.txt", "small");
  fs::create_directories(source / "Data");
  {
    // The inner block closes the stream before pack runs, so that 7zz sees the complete file and
    // not one with buffered data missing.
    std::ofstream big(source / "Data" / "huge.bin", std::ios::binary);
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 64; ++i) big << zeros;
    ASSERT_TRUE(big.good());
  }
  test::write_file(source / "Data" / "after.txt", "after");
  const std::string archive = dir_.at("bomb.7z");
  pack(source, archive, "7z");
  // Guards the premise of the test: 64 MiB packed to under 1 MiB, so the archive's own size gives
  // no hint that a 4 MiB disk is too small.
  ASSERT_LT(fs::file_size(archive), 1u << 20);

  SmallDisk disk(dir_.path() / "disk", 4 << 20);
  // GTEST_SKIP returns from the test at once, so nothing below runs on an ordinary folder without
  // the size limit.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.refusal() << "); needs root";
  const fs::path temp = dir_.path() / "disk" / "Temp";
  // What an earlier package left in the same folder stays.
  test::write_file(temp / "earlier.txt", "earlier package");
  test::write_file(temp / "Data" / "earlier.bin", std::string(1000, 'e'));
  test::write_file(temp / "readme.txt", "an earlier readme");
  // Measured after the earlier files are written, so that equality at the end means the extraction
  // gave back every block it took.
  const std::uint64_t free_before = disk.free_bytes();

  auto result = unzip_file(app_, {archive, temp.string()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Error during unzip operation: No space left on device");

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(temp))
    left.push_back(entry.path().lexically_relative(temp).string());
  std::sort(left.begin(), left.end());
  // Neither huge.bin nor after.txt is there, and readme.txt still has its earlier text. Even items
  // small enough to fit are not placed when the unpacking runs out of space.
  EXPECT_EQ(left, (std::vector<std::string>{"Data", "Data/earlier.bin", "earlier.txt", "readme.txt"}));
  EXPECT_EQ(test::read_file(temp / "earlier.txt"), "earlier package");
  EXPECT_EQ(test::read_file(temp / "readme.txt"), "an earlier readme");
  EXPECT_EQ(disk.free_bytes(), free_before);

  // With room the same archive unpacks whole.
  SmallDisk roomy(dir_.path() / "roomy", 128 << 20);
  auto names = unzip_file(app_, {archive, (dir_.path() / "roomy" / "Temp").string()});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(fs::file_size(dir_.path() / "roomy" / "Temp" / "Data" / "huge.bin"), 64u << 20);
}

TEST_F(UnzipTest, RelativeArchivePathIsTakenFromTheCurrentFolder) {
  test::write_file(dir_.path() / "src" / "f.txt", "f");
  pack(dir_.path() / "src", dir_.at("rel.zip"), "zip");
  // The current folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failing one would return and leave later tests in the temporary folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  // Both paths are relative: the archive and the destination have to resolve against the current
  // folder at the time of the call.
  auto names = unzip_file(app_, {"rel.zip", "relative-out"});
  fs::current_path(old_cwd);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"f.txt"});
  EXPECT_EQ(test::read_file(dir_.path() / "relative-out" / "f.txt"), "f");
}

}  // namespace
}  // namespace corvane::commands

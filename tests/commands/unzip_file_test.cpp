#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "commands/extraction_log.hpp"
#include "commands/package_commands.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ExtractionLog, KeepsMarkedLinesAsThe7ZipLogGivesThem) {
  const std::string r = "\xEF\xBF\xBD";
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
      {"- a\r\r\n- b\rc\n", {"a", "b\rc"}},               // a lone CR stays, trailing white space goes
      {"\xC2\xA0- nbsp first\n- \xE3\x80\x80wide\xE3\x80\x80\n", {"- nbsp first", "wide"}},
      {"- Data/\n- Data/f\n\n", {"Data/", "Data/f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_extracted_paths(c.output), c.items) << c.output;

  struct Name {
    std::string item, name;
  } const names[] = {{"Data/Sub/file.ext", "file.ext"}, {"a", "a"}, {"Data/", ""}, {"a\\b", "a\\b"}, {"", ""}};
  for (const auto& n : names) EXPECT_EQ(last_path_component(n.item), n.name) << n.item;
}

// A stored (uncompressed) zip written byte by byte, for entry names that no
// archiver would store from a real folder, such as "../x".
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto u16 = [](std::string& out, unsigned v) { out += char(v & 0xff), out += char((v >> 8) & 0xff); };
  auto u32 = [&](std::string& out, unsigned long v) { u16(out, v & 0xffff), u16(out, (v >> 16) & 0xffff); };
  std::string archive, directory;
  for (const auto& [name, data] : entries) {
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    unsigned long offset = archive.size();
    u32(archive, 0x04034b50), u16(archive, 10), u16(archive, 0), u16(archive, 0), u16(archive, 0),
        u16(archive, 0x21), u32(archive, crc), u32(archive, data.size()), u32(archive, data.size()),
        u16(archive, name.size()), u16(archive, 0);
    archive += name + data;
    u32(directory, 0x02014b50), u16(directory, 0x031e), u16(directory, 10), u16(directory, 0), u16(directory, 0),
        u16(directory, 0), u16(directory, 0x21), u32(directory, crc), u32(directory, data.size()),
        u32(directory, data.size()), u16(directory, name.size()), u16(directory, 0), u16(directory, 0),
        u16(directory, 0), u16(directory, 0), u32(directory, 0100644ul << 16), u32(directory, offset);
    directory += name;
  }
  unsigned long directory_offset = archive.size();
  archive += directory;
  u32(archive, 0x06054b50), u16(archive, 0), u16(archive, 0), u16(archive, entries.size()),
      u16(archive, entries.size()), u32(archive, directory.size()), u32(archive, directory_offset), u16(archive, 0);
  return archive;
}

void set_old_time(const fs::path& path) {
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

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
    platform::ProcessOptions options;
    options.working_dir = source.string();
    auto run = platform::run_process("/usr/bin/7zz", {"a", "-t" + type, "-spd", "--", archive, "."}, options);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(run->succeeded()) << run->standard_output << run->standard_error;
  }

  TempDir dir_;
  AppHandle app_;
};

const std::vector<std::string> odd_files = {
    "Data/Sub/deep file.txt", "it's \"quoted\".txt", "ünïcødé €.txt", "-leading dash.txt", "--", "a*b?[c].txt",
    "Data/Other/$(touch pwned)",
};

TEST_F(UnzipTest, ExtractsRealArchivesWithOddNamesAndStampsEveryItem) {
  const fs::path source = dir_.path() / "source";
  for (const auto& name : odd_files) test::write_file(source / name, "content of " + name);
  for (const auto& entry : fs::recursive_directory_iterator(source)) set_old_time(entry.path());
  set_old_time(source);

  for (const std::string type : {"7z", "zip"}) {
    // Odd characters in the archive's name and in the destination as well.
    const std::string archive = dir_.at("-odd 'archive' ü*." + type);
    pack(source, archive, type);
    const std::string destination = dir_.at("out " + type + "/new parent/dest *?[x] 'q' ü");
    test::write_file(fs::path(destination) / "Data/Sub/deep file.txt", "stale content to overwrite");

    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 1;
    UnzipFileArgs args{archive, destination};
    auto names = unzip_file(app_, args);
    ASSERT_TRUE(names) << names.error();

    std::vector<std::string> expected = {"deep file.txt", "it's \"quoted\".txt", "ünïcødé €.txt",
                                         "-leading dash.txt", "--", "a*b?[c].txt", "$(touch pwned)",
                                         "", "", "", ""};  // the folders Data/, Data/Sub/, Data/Other/ print with "/"
    std::vector<std::string> got = *names;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    // 7z archives list folders; how many depends on the format, so compare the files.
    got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
    expected.erase(std::remove(expected.begin(), expected.end(), std::string()), expected.end());
    EXPECT_EQ(got, expected) << type;

    for (const auto& name : odd_files) {
      EXPECT_EQ(test::read_file(fs::path(destination) / name), "content of " + name) << type << " " << name;
      EXPECT_GE(modified(fs::path(destination) / name), before) << type << " " << name;
    }
    EXPECT_GE(modified(fs::path(destination) / "Data/Sub"), before) << type;
    EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::path(destination) / "pwned"));
  }
}

TEST_F(UnzipTest, AnEntryLeadingOutsideIsNeitherWrittenNorStampedThere) {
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
  EXPECT_NE(std::find(names->begin(), names->end(), "x"), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "ok.txt"), names->end());
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    EXPECT_TRUE(entry.path().string().starts_with(destination.string()) || entry.path() == outside ||
                entry.path() == archive || entry.path() == outside.parent_path())
        << entry.path();
}

TEST_F(UnzipTest, FailuresGiveTheirTexts) {
  test::write_file(dir_.path() / "corrupt.zip", "PK\x03\x04 this is not really an archive");
  test::write_file(dir_.path() / "a-file", "x");
  TempDir empty_resources;
  struct Case {
    std::string resource_dir, archive, destination, error;
    bool destination_made;
  } const cases[] = {
      {CORVANE_BINARY_DIR, dir_.at("missing.zip"), dir_.at("d1/deeper"), "Error during unzip operation", true},
      {CORVANE_BINARY_DIR, dir_.at("corrupt.zip"), dir_.at("d2"), "Error during unzip operation", true},
      {empty_resources.path().string(), dir_.at("corrupt.zip"), dir_.at("d3"),
       "Failed to execute 7zip: No such file or directory (os error 2)", true},
      {"", dir_.at("corrupt.zip"), dir_.at("d4"), "unknown path", true},
      {CORVANE_BINARY_DIR, dir_.at("corrupt.zip"), dir_.at("a-file"), "Failed to execute 7zip: Not a directory (os error 20)",
       false},
      {CORVANE_BINARY_DIR, dir_.at("corrupt.zip"), dir_.at("a-file/below"), "Not a directory (os error 20)", false},
  };
  for (const auto& c : cases) {
    AppHandle app;
    app.resource_dir = c.resource_dir;
    auto result = unzip_file(app, {c.archive, c.destination});
    ASSERT_FALSE(result) << c.destination;
    EXPECT_EQ(result.error(), c.error) << c.destination;
    if (c.destination_made) {
      EXPECT_TRUE(fs::is_directory(c.destination)) << c.destination;
    }
  }
}

TEST_F(UnzipTest, RelativeArchivePathIsTakenFromTheCurrentFolder) {
  test::write_file(dir_.path() / "src" / "f.txt", "f");
  pack(dir_.path() / "src", dir_.at("rel.zip"), "zip");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto names = unzip_file(app_, {"rel.zip", "relative-out"});
  fs::current_path(old_cwd);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"f.txt"});
  EXPECT_EQ(test::read_file(dir_.path() / "relative-out" / "f.txt"), "f");
}

}  // namespace
}  // namespace corvane::commands

/*
 * Checks the decisions the Wine code makes before or beside a running Wine: which prefix applies,
 * what the commands answer when no wine program is found, when 32-bit Wine is reported missing,
 * and how base64 text is coded. No test here builds the shared Wine world. PATH and WINEPREFIX are
 * replaced for the length of a scope, and the 32-bit test works on a made-up prefix, Wine folder
 * and program headers in a temporary folder.
 */
#include "wine/wine_world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>
#include <optional>
#include <string>

#include "wine/display_registry.hpp"
#include "wine/helper_protocol.hpp"
#include "wine/windows_command.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "wine/windows_command_line.hpp"

namespace corvane::wine {
namespace {

// A data folder that no call reaches: every one fails before, without Wine.
const std::filesystem::path unused_data_folder = "/nonexistent-corvane-folder/data";

TEST(DefaultWinePrefix, WinePrefixThenLocalDataFolder) {
  const std::filesystem::path data = "/data/com.corvane.launcher";
  test::ScopedEnv prefix("WINEPREFIX", "/games/prefix");
  EXPECT_EQ(default_wine_prefix(data), "/games/prefix");
  // An empty WINEPREFIX counts the same as an unset one; the inner variable overrides the outer
  // one in each round.
  for (const auto& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    test::ScopedEnv no_prefix("WINEPREFIX", unset);
    EXPECT_EQ(default_wine_prefix(data), "/data/com.corvane.launcher/wineprefix");
  }
}

TEST(FindWineWorld, PlainReasonWithoutWine) {
  test::ScopedEnv path("PATH", "/nonexistent-corvane-folder");
  const auto world = find_wine_world(unused_data_folder);
  ASSERT_FALSE(world);
  EXPECT_EQ(world.error(), "Wine is not installed (no wine program in PATH)");
}

// The commands' answers when Wine is not there at all.
TEST(CommandsWithoutWine, GiveEmptyDisplayAnswersAndPrefixedReasons) {
  test::ScopedEnv path("PATH", "/nonexistent-corvane-folder");
  // The display queries return plain values and so show the failure only as an empty answer, while
  // the registry calls put their own prefix before the reason and the command runner passes it on
  // bare.
  EXPECT_TRUE(get_screen_resolutions(unused_data_folder).empty());
  EXPECT_EQ(get_display_device_name(unused_data_folder, {.getDriverOnly = false}), "");
  EXPECT_EQ(get_display_device_name(unused_data_folder, {.getDriverOnly = true}), "");
  const std::string reason = "Wine is not installed (no wine program in PATH)";
  const auto set = set_registry_value(unused_data_folder, {"Corvane\\games\\x\\Render", "RenderDeviceWidth", 1920u});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Failed to create or open registry key: " + reason);
  const auto removed = delete_registry_path(unused_data_folder, {"Corvane\\games\\x"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to delete registry: " + reason);
  const auto ran = run_windows_command(unused_data_folder, {"/c", "exit", "0"}, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), reason);
}

// A Windows program's first bytes as its machine makes them.
std::string program_for(std::uint16_t machine) {
  std::string bytes(0x80, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The four bytes at 0x3c hold the offset of the PE signature, lowest byte first, so setting this
  // one to 0x40 is enough.
  bytes[0x3c] = 0x40;
  // The explicit length keeps the two nul bytes, at which a plain C string would end.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  // The machine field follows the signature, low byte first: 0x8664 becomes 64 86, and 0x14c
  // becomes 4c 01.
  bytes[0x44] = static_cast<char>(machine & 0xff);
  bytes[0x45] = static_cast<char>(machine >> 8);
  return bytes;
}

// With only the 64-bit part of Wine, a 32-bit program does not start, and
// Wine says only that it "could not be started" (nothing at all when cmd is
// not waited for): the launcher names what is missing.
TEST(Missing32BitWine, NamesThePackageForA32BitProgram) {
  test::TempDir folder;
  const auto root = folder.path() / "root";
  const auto prefix = folder.path() / "prefix";
  std::filesystem::create_directories(prefix / "drive_c" / "Games");
  std::filesystem::create_directories(prefix / "dosdevices");
  // The link target is relative to dosdevices. Only c: gets a link, so the Z: cases must be
  // answered without one.
  std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  test::write_file(prefix / "drive_c" / "Games" / "old game.exe", program_for(0x14c));
  test::write_file(folder.path() / "setup32.exe", program_for(0x14c));
  test::write_file(folder.path() / "game64.exe", program_for(0x8664));
  const std::string on_z = "Z:" + folder.path().string();
  std::string z_path = on_z;
  // A folder /tmp/a becomes Z:\tmp\a here.
  std::replace(z_path.begin(), z_path.end(), '/', '\\');
  const std::string missing =
      " is a 32-bit Windows program and 32-bit Wine is missing: install the package wine32 "
      "(dpkg --add-architecture i386; apt-get update; apt-get install wine32)";
  const std::vector<std::string> ending{"&&", "exit", "%ERRORLEVEL%"};
  // Takes its list by value and appends the unescaped tail, so each case has the operator and
  // variable after the program's arguments.
  auto started = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), ending.begin(), ending.end());
    return arguments;
  };
  const struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::optional<std::string> answer;
  } cases[] = {
      {"a game started on Z:",
       started({"/c", "start", cmd_literal_argument(""), cmd_literal_argument(z_path + "\\setup32.exe"), "-x"}),
       z_path + "\\setup32.exe" + missing},
      {"an installer by its Linux path",
       started({"/c", cmd_literal_argument((folder.path() / "setup32.exe").string()), "/q"}),
       (folder.path() / "setup32.exe").string() + missing},
      {"a game on C:",
       started({"/c", "start", cmd_literal_argument(""), cmd_literal_argument("C:\\Games\\old game.exe")}),
       "C:\\Games\\old game.exe" + missing},
      {"a 64-bit game",
       started({"/c", "start", cmd_literal_argument(""), cmd_literal_argument(z_path + "\\game64.exe")}), std::nullopt},
      {"a program that is not there", started({"/c", cmd_literal_argument(z_path + "\\gone.exe")}), std::nullopt},
  };
  // The package is named only where wine64 stands without wine beside it; with neither file,
  // nothing can be concluded and the answer stays empty.
  struct Layout {
    const char* what;
    std::vector<std::string> loaders;  // files in usr/lib/wine
    bool missing;
  } layouts[] = {
      {"wine64 alone", {"wine64"}, true},
      {"wine64 and wine32", {"wine64", "wine"}, false},
      {"another layout", {}, false},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    // Loaders of the previous layout would otherwise remain and change the result.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "usr/lib/wine");
    for (const auto& loader : layout.loaders) test::write_script(root / "usr/lib/wine" / loader, "exit 0\n");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto answer = missing_32_bit_wine(c.arguments, prefix.string(), root);
      EXPECT_EQ(answer, layout.missing ? c.answer : std::nullopt);
    }
  }
}

TEST(HelperProtocol, Base64CarriesEveryByte) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  // Lengths one, two and three cover both paddings and none; the 256 bytes, 85 groups of three and
  // one over, also end in padding.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), all_bytes}) {
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64_decode(encoded), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // In turn: a length that is no multiple of four, a character outside the alphabet, padding
  // inside a group, and padding before the last group.
  for (const char* broken : {"Zm9", "Zm9v!mFy", "Z=9v", "Zm==Zm9v"}) EXPECT_FALSE(base64_decode(broken)) << broken;
}

}  // namespace
}  // namespace corvane::wine

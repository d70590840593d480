// The registry commands against a real Wine prefix, read back with Wine's own
// reg and with the probe program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "wine/display_registry.hpp"
#include "wine/wine_test_world.hpp"
#include "support/temp_dir.hpp"

namespace corvane::wine {
namespace {

using test::reg_key_exists;
using test::reg_query;
using test::RegValue;

// Every test writes below key names of its own, so values left by one test cannot satisfy or spoil
// the checks of another.
class RegistryUnderWine : public ::testing::Test {
 protected:
  void SetUp() override { test::WineTestWorld::get(); }

  // A failed ASSERT leaves only this helper: the calling test is marked failed but runs on, so
  // later mismatches may merely follow from the first failed write.
  static void set(const std::string& base, const std::string& name, const Json& value) {
    const auto done = set_registry_value(test::wine_test_data_folder(), {base, name, value});
    ASSERT_TRUE(done) << done.error();
  }
  // Every value of HKEY_CURRENT_USER\SOFTWARE\<key> as the probe reads it
  // (null when the key does not exist).
  static Json values_of(const std::string& key) {
    // The probe opens the key itself and lists type and raw bytes, which shows what reg's
    // formatted output hides, such as the terminator of a text.
    return test::run_probe({}, test::ProbeOptions::reading(key)).record["registry"];
  }
};

TEST_F(RegistryUnderWine, WritesNumbersAndTextsThatRegReadsBack) {
  set("Corvane\\games\\t1-live\\Render", "RenderDeviceWidth", Json::parse("1920"));
  set("Corvane\\games\\t1-live\\Render", "RenderDeviceName", "(DISPLAY1 - Monitor0) Generic - Wine Adapter #1");
  set("Corvane\\games\\t1-live\\Render", "RenderDeviceForceVSync", Json::parse("4294967295"));
  set("Corvane\\games\\t1-live\\Render", "", "default value");

  // reg prints a REG_DWORD in hexadecimal: 1920 is 7 * 256 + 8 * 16, so 0x780.
  EXPECT_EQ(reg_query("Corvane\\games\\t1-live\\Render", "RenderDeviceWidth"), (RegValue{"REG_DWORD", "0x780"}));
  EXPECT_EQ(reg_query("Corvane\\games\\t1-live\\Render", "RenderDeviceName"),
            (RegValue{"REG_SZ", "(DISPLAY1 - Monitor0) Generic - Wine Adapter #1"}));
  // The largest number 32 bits hold must come back unsigned and whole.
  EXPECT_EQ(reg_query("Corvane\\games\\t1-live\\Render", "RenderDeviceForceVSync"),
            (RegValue{"REG_DWORD", "0xffffffff"}));
  EXPECT_EQ(reg_query("Corvane\\games\\t1-live\\Render", ""), (RegValue{"REG_SZ", "default value"}));
  // Key names are compared without regard to case.
  EXPECT_EQ(reg_query("corvane\\GAMES\\t1-live\\render", "RenderDeviceWidth"), (RegValue{"REG_DWORD", "0x780"}));
}

TEST_F(RegistryUnderWine, StoresTheExactBytes) {
  set("Corvane\\bytes", "Width", Json::parse("1920"));
  set("Corvane\\bytes", "Empty", "");
  set("Corvane\\bytes", "Wide", "\xC3\xBC\xF0\x9F\x98\x80");  // ü and one character beyond the BMP
  const Json values = values_of("Corvane\\bytes");
  // Type 4 is REG_DWORD and type 1, further down, is REG_SZ.
  EXPECT_EQ(values["Width"]["type"], 4);
  // 1920 is 0x00000780, stored with the lowest byte first.
  EXPECT_EQ(values["Width"]["bytes"], "80 07 00 00");
  EXPECT_EQ(values["Empty"]["type"], 1);
  // An empty text still stores its terminator, one UTF-16 unit of two bytes.
  EXPECT_EQ(values["Empty"]["bytes"], "00 00");
  // Three UTF-16 units (a surrogate pair counts two) and the NUL unit.
  EXPECT_EQ(values["Wide"]["bytes"], "fc 00 3d d8 00 de 00 00");
  // The probe drops the last unit before converting: 8 bytes are 4 units, of which 3 are text.
  EXPECT_EQ(values["Wide"]["text"], "\xC3\xBC\xF0\x9F\x98\x80");
}

TEST_F(RegistryUnderWine, OverwritesAValueTypeIncludedAndKeepsTheOthers) {
  set("Corvane\\overwrite", "Mode", "windowed");
  set("Corvane\\overwrite", "Other", Json::parse("5"));
  set("Corvane\\overwrite", "Mode", Json::parse("1"));
  set("Corvane\\overwrite", "Other2", "x");
  // The value was a text first; the number must replace its type as well as its data, and the last
  // write below goes back the other way.
  EXPECT_EQ(reg_query("Corvane\\overwrite", "Mode"), (RegValue{"REG_DWORD", "0x1"}));
  EXPECT_EQ(reg_query("Corvane\\overwrite", "Other"), (RegValue{"REG_DWORD", "0x5"}));
  set("Corvane\\overwrite", "Mode", "fullscreen");
  EXPECT_EQ(reg_query("Corvane\\overwrite", "Mode"), (RegValue{"REG_SZ", "fullscreen"}));
}

TEST_F(RegistryUnderWine, RefusedValuesLeaveTheKeyWithoutTheValue) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"4294967296", "Value is not a valid u32 number"}, {"-1", "Value is not a valid u32 number"},
      {"1.5", "Value is not a valid u32 number"},        {"1.0", "Value is not a valid u32 number"},
      {"1e3", "Value is not a valid u32 number"},        {"true", "Unsupported registry value type"},
      {"null", "Unsupported registry value type"},       {"[]", "Unsupported registry value type"},
      {"{}", "Unsupported registry value type"},
  };
  // Numbers the keys, one for each case, and afterwards bounds the loop that looks at them again.
  // There an empty object means the key exists without values; a missing key would read as null.
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "Corvane\\refused\\" + std::to_string(n++);
    const auto done = set_registry_value(test::wine_test_data_folder(), {key, "Value", Json::parse(c.value)});
    // Has to stop the test on an accepted value, since error() may only be called on a result that
    // holds an error.
    ASSERT_FALSE(done) << c.value;
    EXPECT_EQ(done.error(), c.text);
  }
  // The key of each refused value exists, empty.
  for (int i = 0; i < n; ++i) EXPECT_EQ(values_of("Corvane\\refused\\" + std::to_string(i)), Json::object()) << i;
}

TEST_F(RegistryUnderWine, RefusedBasePathsTouchNothing) {
  using namespace std::string_literals;
  set("Keep", "Value", Json::parse("7"));
  // Cut at the NUL, this path would name KeepNul, so the check below that no such key exists shows
  // the path was refused whole.
  const auto set_nul = set_registry_value(test::wine_test_data_folder(), {"KeepNul\0x"s, "Value", Json::parse("1")});
  EXPECT_EQ(set_nul.error(), "Failed to create or open registry key: strings passed to WinAPI cannot contain NULs");
  const auto set_empty = set_registry_value(test::wine_test_data_folder(), {"", "Stray", Json::parse("1")});
  EXPECT_EQ(set_empty.error(), "Failed to create or open registry key: the base path names no key");
  // A NUL in the value name is refused before the key is made, unlike a refused value, which
  // leaves an empty key behind.
  const auto name_nul = set_registry_value(test::wine_test_data_folder(), {"KeepName", "Value\0x"s, Json::parse("1")});
  EXPECT_EQ(name_nul.error(), "Failed to set registry value: strings passed to WinAPI cannot contain NULs");
  // Each of these could hit too much if it were passed on: the first two name nothing below
  // SOFTWARE, and the third, cut at its NUL, would name the Keep key written above.
  for (const std::string& base : {""s, "\\\\"s, "Keep\0Stray"s}) {
    const auto removed = delete_registry_path(test::wine_test_data_folder(), {base});
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().starts_with("Failed to delete registry: ")) << removed.error();
  }
  EXPECT_EQ(reg_query("Keep", "Value"), (RegValue{"REG_DWORD", "0x7"}));
  EXPECT_FALSE(reg_key_exists("KeepNul"));
  EXPECT_FALSE(reg_key_exists("KeepName"));
  EXPECT_FALSE(reg_query("", "Stray"));
  // Microsoft lies directly below SOFTWARE, so it would be gone had an empty base path removed the
  // whole of SOFTWARE.
  EXPECT_TRUE(reg_key_exists("Microsoft"));
}

TEST_F(RegistryUnderWine, DeletesAGameBaseWithItsSubkeys) {
  const std::string base = "Corvane\\games\\cvf-live";
  // The layout of a new install.
  set(base + "\\Options", "CameraLockedToTurret", Json::parse("1"));
  set(base + "\\Options", "DefaultToFirstPerson", Json::parse("0"));
  set(base + "\\Debug", "GameInitInProgress", Json::parse("0"));
  set(base + "\\Render", "RenderDeviceName", "Wine Adapter");
  set(base + "\\Render", "RenderDeviceWidth", Json::parse("1280"));
  set("Corvane\\games\\other-live\\Render", "RenderDeviceWidth", Json::parse("800"));
  // Without this, the check after the deletion would also pass if the key had never been made.
  ASSERT_TRUE(reg_key_exists(base + "\\Render"));

  const auto removed = delete_registry_path(test::wine_test_data_folder(), {base});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(reg_key_exists(base));
  // Only the named key and what lies below it go; its parent and the neighbouring game stay, the
  // latter with its 800, which is 0x320.
  EXPECT_TRUE(reg_key_exists("Corvane\\games"));
  EXPECT_EQ(reg_query("Corvane\\games\\other-live\\Render", "RenderDeviceWidth"), (RegValue{"REG_DWORD", "0x320"}));
  // A forward slash is part of one key name.
  set("Corvane\\slash/key", "Value", Json::parse("1"));
  EXPECT_TRUE(reg_key_exists("Corvane\\slash/key"));
  // Had the slash separated keys, a key named slash would now exist as the parent of another.
  EXPECT_FALSE(reg_key_exists("Corvane\\slash"));
}

TEST_F(RegistryUnderWine, DeletingAMissingKeyGivesTheSystemMessage) {
  const auto removed = delete_registry_path(test::wine_test_data_folder(), {"Corvane\\games\\never-installed"});
  ASSERT_FALSE(removed);
  // FormatMessageW's text for ERROR_FILE_NOT_FOUND, then its code.
  const std::string prefix = "Failed to delete registry: ", suffix = " (os error 2)";
  const std::string& text = removed.error();
  // The message's wording is left open: it must be at least one character between prefix and
  // suffix and must not start with a space. The size is tested first, so the index stays within
  // the text.
  EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix) && text.size() > prefix.size() + suffix.size() &&
              text[prefix.size()] != ' ')
      << text;
}

TEST_F(RegistryUnderWine, ValuesSurviveARestartOfTheWineServer) {
  set("Corvane\\persist", "Height", Json::parse("1024"));
  set("Corvane\\persist", "Name", "kept");
  // The Wine server holds the registry in memory and saves it to files in the prefix. The queries
  // below need a new server, so they can only find what was saved.
  test::WineTestWorld::get().stop_wine_server();
  EXPECT_EQ(reg_query("Corvane\\persist", "Height"), (RegValue{"REG_DWORD", "0x400"}));
  EXPECT_EQ(reg_query("Corvane\\persist", "Name"), (RegValue{"REG_SZ", "kept"}));
}

}  // namespace
}  // namespace corvane::wine

namespace corvane::wine {
namespace {

// Wine is there but cannot work with the prefix: the commands say why, after
// their prefixes, and the display queries answer empty.
TEST(WineFailing, CommandsGiveThePrefixAndTheReason) {
  test::TempDir folder;
  // A plain file in the middle of the path makes it impossible to create the prefix below it,
  // whatever rights the test runs with.
  test::write_file(folder.path() / "file", "not a folder");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
  ::setenv("WINEPREFIX", (folder.path() / "file" / "prefix").c_str(), 1);
  // All four calls run while the variable points at the bad prefix, and their results are checked
  // only after it is set back, so a failing ASSERT cannot leave the bad path to later tests.
  const auto set = set_registry_value(test::wine_test_data_folder(), {"Corvane\\x", "Value", Json::parse("1")});
  const auto removed = delete_registry_path(test::wine_test_data_folder(), {"Corvane\\x"});
  const auto sizes = get_screen_resolutions(test::wine_test_data_folder());
  const auto name = get_display_device_name(test::wine_test_data_folder(), {.getDriverOnly = true});
  ::setenv("WINEPREFIX", saved.c_str(), 1);

  // Error 20 is ENOTDIR, the system's answer when a path leads through something that is not a
  // folder.
  const std::string reason = "the Wine prefix " + (folder.path() / "file" / "prefix").string() +
                             " cannot be created: Not a directory (os error 20)";
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Failed to create or open registry key: " + reason);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to delete registry: " + reason);
  // The display queries return plain values with no place for an error, so the same failure shows
  // as an empty list and an empty name.
  EXPECT_TRUE(sizes.empty());
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace corvane::wine

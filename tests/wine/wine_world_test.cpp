#include "wine/wine_world.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "wine/display_registry.hpp"
#include "wine/helper_protocol.hpp"
#include "wine/windows_command.hpp"
#include "support/scoped_env.hpp"

namespace corvane::wine {
namespace {

// A data folder that no call reaches: every one fails before, without Wine.
const std::filesystem::path unused_data_folder = "/nonexistent-corvane-folder/data";

TEST(DefaultWinePrefix, WinePrefixThenLocalDataFolder) {
  const std::filesystem::path data = "/data/com.corvane.launcher";
  test::ScopedEnv prefix("WINEPREFIX", "/games/prefix");
  EXPECT_EQ(default_wine_prefix(data), "/games/prefix");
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

TEST(HelperProtocol, Base64CarriesEveryByte) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), all_bytes}) {
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64_decode(encoded), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  for (const char* broken : {"Zm9", "Zm9v!mFy", "Z=9v", "Zm==Zm9v"}) EXPECT_FALSE(base64_decode(broken)) << broken;
}

}  // namespace
}  // namespace corvane::wine

/*
 * Checks where the Wine prefix is looked for, what the commands answer when Wine is absent, and
 * the base64 coding of the helper protocol. The first three tests steer the code through
 * environment variables alone, set by ScopedEnvironment and put back when the test ends. Pointing
 * PATH at a folder that does not exist makes Wine impossible to find, whether or not the machine
 * has it.
 */
#include "native/wine_world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "native/display_registry.hpp"
#include "native/helper_protocol.hpp"
#include "native/windows_command.hpp"

namespace corvane::native {
namespace {

// Sets or clears environment variables for one test and restores them.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its value; a later one would save the test's own value
    // and lose the original.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copied into a string before the change below, which may invalidate the pointer from
      // getenv. A variable that was not set is kept as nullopt, distinct from an empty one.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Runs on an early return from a failed ASSERT as well, so no changed variable reaches the next
  // test.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DefaultWinePrefix, WinePrefixThenLocalDataFolder) {
  ScopedEnvironment env;
  env.set("HOME", "/home/player");
  env.set("WINEPREFIX", "/games/prefix");
  env.set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(default_wine_prefix(), "/games/prefix");
  // An empty WINEPREFIX counts as none, so the data folder is used.
  env.set("WINEPREFIX", "");
  EXPECT_EQ(default_wine_prefix(), "/data/com.corvane.launcher/wineprefix");
  env.set("WINEPREFIX", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(default_wine_prefix(), "/home/player/.local/share/com.corvane.launcher/wineprefix");
  env.set("XDG_DATA_HOME", "relative/data");  // ignored, as the XDG rules say
  EXPECT_EQ(default_wine_prefix(), "/home/player/.local/share/com.corvane.launcher/wineprefix");
}

TEST(FindWineWorld, PlainReasonWithoutWine) {
  ScopedEnvironment env;
  env.set("PATH", "/nonexistent-corvane-folder");
  const auto world = find_wine_world();
  ASSERT_FALSE(world);
  EXPECT_EQ(world.error(), "Wine is not installed (no wine program in PATH)");
}

// The commands' answers when Wine is not there at all.
TEST(CommandsWithoutWine, GiveEmptyDisplayAnswersAndPrefixedReasons) {
  ScopedEnvironment env;
  env.set("PATH", "/nonexistent-corvane-folder");
  EXPECT_TRUE(get_screen_resolutions().empty());
  EXPECT_EQ(get_display_device_name({.getDriverOnly = false}), "");
  EXPECT_EQ(get_display_device_name({.getDriverOnly = true}), "");
  const std::string reason = "Wine is not installed (no wine program in PATH)";
  const auto set = set_registry_value({"Corvane\\games\\x\\Render", "RenderDeviceWidth", 1920u});
  ASSERT_FALSE(set);
  // The registry commands put their own text before the shared reason, while run_windows_command
  // below passes it on bare.
  EXPECT_EQ(set.error(), "Failed to create or open registry key: " + reason);
  const auto removed = delete_registry_path({"Corvane\\games\\x"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to delete registry: " + reason);
  const auto ran = run_windows_command({"/c", "exit", "0"}, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), reason);
}

TEST(HelperProtocol, Base64CarriesEveryByte) {
  std::string all_bytes;
  // Includes the NUL byte and the values from 128 up, which are negative where char is signed.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  // Lengths 0 to 3 cover each padding case: one byte left over gives "==", two give "=", none
  // gives no padding. The 256 bytes are 85 groups of three and one byte over, so they end in "==".
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), all_bytes}) {
    const std::string encoded = base64_encode(bytes);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64_decode(encoded), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // In turn: a length that is not a multiple of four, a character outside the alphabet, padding
  // inside a group, and data after a padded group.
  for (const char* broken : {"Zm9", "Zm9v!mFy", "Z=9v", "Zm==Zm9v"}) EXPECT_FALSE(base64_decode(broken)) << broken;
}

}  // namespace
}  // namespace corvane::native

/*
 * Pins down the values built into the program: the configuration and package data that
 * build_app_context returns, and the folder that local_data_dir derives from the environment. The
 * first two tests each build a fresh context and compare it field by field, so a changed setting
 * has to be changed here as well. The last one sets HOME and XDG_DATA_HOME for its own duration
 * and depends on nothing from the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane/build_config.hpp"
#include "lib/app_context.hpp"
#include "support/scoped_env.hpp"

namespace corvane {
namespace {

TEST(AppContext, HoldsTheConfigurationOfTheProgramAndItsOneWindow) {
  const AppContext context = build_app_context();
  const AppConfiguration& config = context.configuration;
  EXPECT_EQ(config.product_name, "Corvane Launcher");
  EXPECT_EQ(config.version, "0.1.12");
  // The folder test at the end expects this same text as the last part of the data path, so the
  // two have to change together.
  EXPECT_EQ(config.identifier, "com.corvane.launcher");

  // Must stop the test on a mismatch, because front() on an empty list is undefined.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Corvane Launcher");
  EXPECT_EQ(window.width, 980);
  EXPECT_EQ(window.height, 720);
  // The flags sit in a table so that a failure names the flag; a bare true against false would not
  // say which one differs.
  struct Flag {
    const char* name;
    bool value;
    bool expected;
  } flags[] = {
      {"resizable", window.resizable, true},
      {"maximizable", window.maximizable, true},
      {"minimizable", window.minimizable, true},
      {"closable", window.closable, true},
      {"fullscreen", window.fullscreen, false},
      {"maximized", window.maximized, false},
      {"focus", window.focus, true},
      {"visible", window.visible, true},
      {"decorations", window.decorations, true},
      {"transparent", window.transparent, false},
      {"dark theme", window.dark_theme, true},
      {"always on top", window.always_on_top, false},
      {"skip taskbar", window.skip_taskbar, false},
      {"drag and drop", window.drag_drop, true},
      {"incognito", window.incognito, false},
      {"zoom hot keys", window.zoom_hotkeys, false},
  };
  // Checks go on after a mismatch, so one run lists every flag that differs.
  for (const auto& flag : flags) EXPECT_EQ(flag.value, flag.expected) << flag.name;

  EXPECT_FALSE(config.security.content_security_policy);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.local_file_scheme);
  EXPECT_EQ(config.development.dev_url, "http://localhost:4200/");
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, CarriesTheUpdaterSettingsThePackageAndTheWindowIcon) {
  const AppContext context = build_app_context();
  const Json& plugins = context.configuration.plugins;
  // at() below needs an object, so the test ends here if it is anything else.
  ASSERT_TRUE(plugins.is_object());
  EXPECT_EQ(plugins.size(), 1u) << plugins.dump();  // only the updater has settings
  const Json& updater = plugins.at("updater");
  // Arrays compare in order: the main host has to come first and the mirror second.
  EXPECT_EQ(updater.at("endpoints"),
            Json::array({std::string("https://") + build::launcher_api_host + "/apis/launcher/1/get-launcher-versions",
                         std::string("https://") + build::launcher_api_mirror_host +
                             "/apis/launcher/1/get-launcher-versions"}));
  EXPECT_EQ(updater.at("pubkey"), build::updater_pubkey);
  // Together with the two checks above, this rules out any further updater setting.
  EXPECT_EQ(updater.size(), 2u) << updater.dump();

  EXPECT_EQ(context.package.name, "Corvane Launcher");
  const SemVer& version = context.package.version;
  // Compares the three numbers at once, so a failure prints both versions whole. They must match
  // the 0.1.12 of the first test.
  EXPECT_EQ((std::vector<std::uint64_t>{version.major, version.minor, version.patch}),
            (std::vector<std::uint64_t>{0, 1, 12}));
  EXPECT_TRUE(version.pre_release.empty());
  EXPECT_TRUE(version.build.empty());
  EXPECT_EQ(context.package.authors, "you");
  EXPECT_EQ(context.package.package_name, "app");
  EXPECT_FALSE(context.package.description.empty());
  // With four bytes to an RGBA pixel this makes 1024 pixels.
  EXPECT_EQ(context.window_icon_rgba.size(), 4096u);
}

// The launcher's data folder, where its Wine prefix and helper live too.
TEST(LocalDataDir, FollowsTheXdgRules) {
  test::ScopedEnv home("HOME", "/home/player");
  {
    test::ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(local_data_dir(product_identifier), "/data/com.corvane.launcher");
  }
  // No value and a relative path must give the same result, the folder under HOME.
  for (const auto& ignored : {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
    test::ScopedEnv data("XDG_DATA_HOME", ignored);  // a relative one is ignored, as the XDG rules say
    EXPECT_EQ(local_data_dir(product_identifier), "/home/player/.local/share/com.corvane.launcher");
  }
}

}  // namespace
}  // namespace corvane

// The display queries see Wine's view of a private Xvfb screen.
#include <gtest/gtest.h>

#include "wine/display_registry.hpp"
#include "wine/wine_test_world.hpp"

namespace corvane::wine {
namespace {

TEST(DisplayUnderWine, ListsEachSizeOfTheRandRModesOnceInOrder) {
  test::WineTestWorld::get();
  // 1280x1024 from the screen, 1024x768 and 800x600 (at 60 and 75 Hz) added.
  EXPECT_EQ(get_screen_resolutions(test::wine_test_data_folder()),
            (std::vector<Resolution>{{800, 600}, {1024, 768}, {1280, 1024}}));
}

TEST(DisplayUnderWine, NamesTheAdapterAndItsFirstMonitor) {
  test::WineTestWorld::get();
  const std::string adapter = get_display_device_name(test::wine_test_data_folder(), {.getDriverOnly = true});
  EXPECT_FALSE(adapter.empty());
  EXPECT_EQ(adapter.find(" #"), std::string::npos);
  const std::string label = get_display_device_name(test::wine_test_data_folder(), {.getDriverOnly = false});
  // "(<second-to-last path piece> - <last>) <monitor> - <adapter> #1"
  ASSERT_TRUE(label.starts_with("(")) << label;
  const auto close = label.find(") ");
  ASSERT_NE(close, std::string::npos) << label;
  const std::string pieces = label.substr(1, close - 1);
  const auto dash = pieces.find(" - ");
  EXPECT_TRUE(dash != std::string::npos && dash > 0 && dash + 3 < pieces.size()) << label;
  EXPECT_EQ(pieces.find('\\'), std::string::npos) << label;
  const std::string suffix = " - " + adapter + " #1";
  EXPECT_TRUE(label.ends_with(suffix) && label.size() > close + 2 + suffix.size()) << label;  // a monitor name between
}

}  // namespace
}  // namespace corvane::wine

/*
 * Checks the display queries against canned answers, so no Wine or X server is needed. Each query
 * takes a callable that hands out item n, or nullopt past the end; modes_of and FakeDisplay build
 * these from plain lists. The size tests cover removal of repeats, order and where the enumeration
 * stops. The naming tests cover which adapter and monitor are picked, how the label is put
 * together and what comes back when a piece is missing. The last test covers the UTF-16 to UTF-8
 * conversion on its own.
 */
#include "wine/display_queries.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::wine {
namespace {

// The closure holds its own copy of the list, so a test may pass a temporary.
ModeQuery modes_of(std::vector<ScreenSize> modes) {
  return [modes](std::uint32_t n) -> std::optional<ScreenSize> {
    if (n >= modes.size()) return std::nullopt;
    return modes[n];
  };
}

// The unsigned case matters because 0xFFFFFFFF read as a signed number would be -1 and sort before
// 1.
TEST(ListScreenSizes, KeepsEachSizeOnceSortedByWidthThenHeight) {
  // Modes that differ only in depth or refresh rate come as repeated sizes.
  EXPECT_EQ(list_screen_sizes(modes_of({{800, 600}, {800, 600}, {800, 600}, {800, 600}})),
            (std::vector<ScreenSize>{{800, 600}}));
  EXPECT_EQ(list_screen_sizes(modes_of({{848, 480}, {800, 600}, {640, 480}, {720, 576}, {720, 480}})),
            (std::vector<ScreenSize>{{640, 480}, {720, 480}, {720, 576}, {800, 600}, {848, 480}}));
  // Compared as unsigned numbers.
  EXPECT_EQ(list_screen_sizes(modes_of({{0xFFFFFFFFu, 1}, {1, 0xFFFFFFFFu}, {1, 2}})),
            (std::vector<ScreenSize>{{1, 2}, {1, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1}}));
}

TEST(ListScreenSizes, StopsAtTheFirstMissingMode) {
  EXPECT_TRUE(list_screen_sizes(modes_of({})).empty());
  std::vector<std::uint32_t> asked;
  const auto sizes = list_screen_sizes([&](std::uint32_t n) -> std::optional<ScreenSize> {
    asked.push_back(n);
    if (n == 2) return std::nullopt;
    // Widths fall as n grows (1024, then 1023), so the ascending result below shows sorting rather
    // than arrival order.
    return ScreenSize{1024 - n, 768};
  });
  EXPECT_EQ(sizes, (std::vector<ScreenSize>{{1023, 768}, {1024, 768}}));
  // Index 2 gave nullopt, and nothing is asked after it or asked twice.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 2}));
}

// A fake display: adapters in order, each with its monitors; counts queries.
struct FakeDisplay {
  struct Adapter {
    DisplayDevice device;
    std::vector<DisplayDevice> monitors;
  };
  std::vector<Adapter> adapters;
  int monitor_queries = 0;

  // A null parent asks for adapter n; otherwise parent is an adapter's name and n counts that
  // adapter's monitors. The closure keeps a pointer to this object, so the FakeDisplay must
  // outlive it.
  DeviceQuery query() {
    return [this](const std::u16string* parent, std::uint32_t n) -> std::optional<DisplayDevice> {
      if (!parent) {
        if (n >= adapters.size()) return std::nullopt;
        return adapters[n].device;
      }
      // Counted before the lookup, so a query that finds no monitor counts too.
      ++monitor_queries;
      for (const auto& adapter : adapters)
        if (adapter.device.name == *parent && n < adapter.monitors.size()) return adapter.monitors[n];
      return std::nullopt;
    };
  }
};

DisplayDevice device(std::u16string name, std::u16string description, std::uint32_t flags = 0) {
  return DisplayDevice{std::move(name), std::move(description), flags};
}

// DISPLAY1 has flags 0 and is passed over although it has a monitor. DISPLAY2 (1) wins over
// DISPLAY3 (5 = 4 + 1) because it comes first.
TEST(NameDisplayDevice, LabelsTheFirstMonitorOfTheFirstAttachedAdapter) {
  FakeDisplay display;
  display.adapters = {
      {device(u"\\\\.\\DISPLAY1", u"Detached", 0), {device(u"\\\\.\\DISPLAY1\\Monitor0", u"Other")}},
      // Primary flag (4) is not what counts: attached (1) is.
      {device(u"\\\\.\\DISPLAY2", u"Adapter A", 1), {device(u"P\\Q\\R", u"Monitor M")}},
      {device(u"\\\\.\\DISPLAY3", u"Primary", 5), {}},
  };
  EXPECT_EQ(name_display_device(false, display.query()), "(Q - R) Monitor M - Adapter A #1");
  // The full label above needed monitor queries; starting again from zero shows that the
  // driver-only name makes none.
  display.monitor_queries = 0;
  EXPECT_EQ(name_display_device(true, display.query()), "Adapter A");
  EXPECT_EQ(display.monitor_queries, 0);
}

// Empty pieces between backslashes don't count, and the last two of the rest form the prefix. With
// fewer than two, the whole parenthesis is left out.
TEST(NameDisplayDevice, MonitorPathPieces) {
  const struct {
    std::u16string path;
    std::string label;
  } cases[] = {
      {u"\\\\.\\DISPLAY1\\Monitor0", "(DISPLAY1 - Monitor0) M - A #1"},
      {u"P\\\\Q\\\\R\\\\", "(Q - R) M - A #1"},  // doubled and trailing backslashes
      {u"P\\Q\\R", "(Q - R) M - A #1"},
      {u"Single", "M - A #1"},
      {u"\\Single\\", "M - A #1"},
      {u"", "M - A #1"},
      {u"\\\\\\", "M - A #1"},
  };
  for (const auto& c : cases) {
    FakeDisplay display;
    display.adapters = {{device(u"ADAPTER", u"A", 1), {device(c.path, u"M")}}};
    EXPECT_EQ(name_display_device(false, display.query()), c.label);
  }
}

TEST(NameDisplayDevice, EmptyWhenAnythingIsMissing) {
  FakeDisplay none_attached;
  // Flags of 2 lack the attached bit (1), so neither adapter qualifies.
  none_attached.adapters = {{device(u"A0", u"Zero", 0), {device(u"x\\y", u"M")}}, {device(u"A1", u"One", 2), {}}};
  EXPECT_EQ(name_display_device(false, none_attached.query()), "");
  EXPECT_EQ(name_display_device(true, none_attached.query()), "");

  FakeDisplay no_monitor;
  no_monitor.adapters = {{device(u"A0", u"Adapter", 1), {}}};
  EXPECT_EQ(name_display_device(false, no_monitor.query()), "");  // not the adapter name
  EXPECT_EQ(name_display_device(true, no_monitor.query()), "Adapter");

  FakeDisplay empty_texts;
  empty_texts.adapters = {{device(u"A0", u"", 1), {device(u"", u"")}}};
  // A monitor with empty texts is still a monitor: the separators stay, leaving two spaces before
  // "#1".
  EXPECT_EQ(name_display_device(false, empty_texts.query()), " -  #1");
  EXPECT_EQ(name_display_device(true, empty_texts.query()), "");
}

TEST(NameDisplayDevice, NumberStaysOneForALaterAdapter) {
  FakeDisplay display;
  // Makes D0, D1 and D2, all detached, so the attached adapter sits at index 3 while its label
  // still ends in #1.
  for (int i = 0; i < 3; ++i) display.adapters.push_back({device(u"D" + std::u16string(1, u'0' + i), u"off", 0), {}});
  display.adapters.push_back({device(u"D3", u"Fourth", 1), {device(u"a\\b", u"Mon")}});
  EXPECT_EQ(name_display_device(false, display.query()), "(a - b) Mon - Fourth #1");
}

TEST(Utf8FromUtf16, DecodesAndReplacesUnpairedSurrogates) {
  // The literals split before "b" because a hex escape would otherwise take it as another digit.
  // The explicit length 9 keeps the NUL and "after" in the input; without it the string would
  // already end at "cut".
  const struct {
    std::u16string text;
    std::string utf8;
  } cases[] = {
      {u"Wine Adapter", "Wine Adapter"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(u"a\xD800"
                      u"b"),
       "a\xEF\xBF\xBD"
       "b"},  // lone high, next unit on its own
      {std::u16string(u"a\xDC00"
                      u"b"),
       "a\xEF\xBF\xBD"
       "b"},  // lone low
      {std::u16string(u"\xD800\xD800\xDC00"), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {std::u16string(u"end\xD83D"), "end\xEF\xBF\xBD"},
      {std::u16string(u"cut\0after", 9), "cut"},  // up to the first NUL
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.text), c.utf8);
}

}  // namespace
}  // namespace corvane::wine

#include "wine/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace corvane::wine {
namespace {

TEST(QuoteWindowsArgument, QuotesOnlyWhereTheRuntimeParserNeedsIt) {
  const struct {
    std::string argument, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"q\"q", "q\\\"q"},
      {"a\\\"b", "a\\\\\\\"b"},                // backslash before a quote is doubled, quote escaped
      {"C:\\dir\\", "C:\\dir\\"},              // not quoted: trailing backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // quoted: they would escape the closing quote
      {"a\\\\b", "a\\\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

// The cases are shared with the front-end's command runner, which must
// produce the same text; the Wine tests pass each through the real cmd.exe.
TEST(CmdLiteralArgument, MatchesTheSharedCases) {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/wine/data/cmd_literal_arguments.json");
  ASSERT_TRUE(in) << "missing case file";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto argument = c.at("argument").get<std::string>();
    EXPECT_EQ(cmd_literal_argument(argument), c.at("literal").get<std::string>()) << argument;
  }
}

TEST(CmdLiteralArgument, LeavesNoActiveOperatorQuoteOrVariable) {
  // Every special character of cmd ends up right after a caret, and every %
  // stands between two escaped quotes, so no variable name can follow it.
  for (std::string argument : {"a&b|c<d>e(f)g\"h!i^j", "%x%\"&", "\"\"\"", "&&", "|", "100% \"sure\"", "%%%"}) {
    const std::string literal = cmd_literal_argument(argument);
    for (auto at = literal.find('%'); at != std::string::npos; at = literal.find('%', at + 1)) {
      EXPECT_EQ(literal.substr(at + 1, 2), "^\"") << literal;
      EXPECT_TRUE(at >= 2 && literal.substr(at - 2, 2) == "^\"") << literal;
    }
    bool escaped = false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
      const char c = literal[i];
      if (escaped) {
        escaped = false;
        continue;
      }
      if (c == '^') {
        escaped = true;
        continue;
      }
      EXPECT_EQ(std::string("&|<>()\"!").find(c), std::string::npos) << literal << " at " << i;
    }
    EXPECT_FALSE(escaped) << "a caret at the end of " << literal;
  }
}

TEST(JoinCmdArguments, JoinsAsTheyAreWithSingleBlanks) {
  EXPECT_EQ(join_cmd_arguments({"/c", "^\"^\"", "&&", "exit", "%ERRORLEVEL%"}), "/c ^\"^\" && exit %ERRORLEVEL%");
  EXPECT_EQ(join_cmd_arguments({"", "x"}), " x");
  EXPECT_EQ(join_cmd_arguments({}), "");
}

}  // namespace
}  // namespace corvane::wine

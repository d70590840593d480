/*
 * Tests read_bridge_message, which turns a JSON text into either a BridgeMessage or an error text.
 * A result that converts to true gives access to the message, and one that converts to false
 * carries the reason in error. The tests cover accepted messages, the exact reason for each kind
 * of refusal, and the limit on nesting, with two helpers building the deeply nested inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_message.hpp"

namespace corvane::shell {
namespace {

using Json = nlohmann::json;

// nested(2) gives [[1]]: the brackets wrap the inner text, which adds no level of its own unless
// it contains brackets.
std::string nested(std::size_t levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The arguments are inserted as they are, so they must be JSON text already. They sit inside the
// outer object, which takes up one level of nesting itself.
std::string command_with_args(std::string_view args) {
  return R"({"kind":"command","command":"open_path","args":)" + std::string(args) + "}";
}

TEST(BridgeMessage, ReadsCommandCallsAndPlatformOperations) {
  // The unknown member extra must be ignored, not refused.
  auto command = read_bridge_message(R"({"kind":"command","command":"open_path","args":{"path":"/x"},"extra":1})");
  ASSERT_TRUE(command) << command.error;
  EXPECT_EQ(command->kind, BridgeMessage::Kind::command);
  EXPECT_EQ(command->command, "open_path");
  EXPECT_EQ(command->args, Json({{"path", "/x"}}));
  EXPECT_FALSE(command->raw_base64);

  auto raw = read_bridge_message(R"({"kind":"command","command":"open_path","raw":"AAE="})");
  ASSERT_TRUE(raw) << raw.error;
  // The text is handed on still encoded; reading the message does not decode it.
  EXPECT_EQ(raw->raw_base64, "AAE=");

  auto platform = read_bridge_message(R"({"kind":"platform","service":"fs","operation":"exists"})");
  ASSERT_TRUE(platform) << platform.error;
  EXPECT_EQ(platform->kind, BridgeMessage::Kind::platform);
  EXPECT_EQ(platform->service, "fs");
  EXPECT_EQ(platform->operation, "exists");
  EXPECT_EQ(platform->args, Json::object());  // absent arguments are an empty object

  // Arguments of another shape are the reader's of the command to refuse.
  auto odd_args = read_bridge_message(command_with_args("[1,2]"));
  ASSERT_TRUE(odd_args) << odd_args.error;
  EXPECT_EQ(odd_args->args, Json::array({1, 2}));
}

// The texts are compared in full, so changing the wording of an error means changing this table. A
// null command counts as present with the wrong type, not as missing, and kinds are compared with
// their case. The run of 100,000 opening braces is not valid JSON either, yet the nesting is what
// gets reported, so the depth has to be checked before the syntax.
TEST(BridgeMessage, EveryOtherMessageIsRefusedWithAReason) {
  const std::string deep = nested(100'000);
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "malformed bridge message: not JSON"},
      {"{\"kind\":", "malformed bridge message: not JSON"},
      {"\"command\"", "malformed bridge message: not an object"},
      {"[]", "malformed bridge message: not an object"},
      {"{\"kind\":\"command\",\"command\":\"a\xff\"}", "malformed bridge message: not JSON"},
      {R"({"command":"open_path"})", "malformed bridge message: missing `kind`"},
      {R"({"kind":7,"command":"open_path"})", "malformed bridge message: `kind` is not a text"},
      {R"({"kind":"Command","command":"open_path"})", "malformed bridge message: unknown kind"},
      {R"({"kind":"command"})", "malformed bridge message: missing `command`"},
      {R"({"kind":"command","command":5})", "malformed bridge message: `command` is not a text"},
      {R"({"kind":"command","command":null})", "malformed bridge message: `command` is not a text"},
      {R"({"kind":"command","command":["open_path"]})", "malformed bridge message: `command` is not a text"},
      {R"({"kind":"command","command":{"name":"x"}})", "malformed bridge message: `command` is not a text"},
      {R"({"kind":"command","command":"open_path","raw":[1]})", "malformed bridge message: `raw` is not a text"},
      {R"({"kind":"platform","service":1,"operation":"exists"})", "malformed bridge message: `service` is not a text"},
      {R"({"kind":"platform","service":"fs","operation":true})", "malformed bridge message: `operation` is not a text"},
      {R"({"kind":"platform","service":"fs"})", "malformed bridge message: missing `operation`"},
      {command_with_args(deep), "malformed bridge message: nested too deeply"},
      {deep, "malformed bridge message: nested too deeply"},
      {std::string(100'000, '{'), "malformed bridge message: nested too deeply"},
  };
  for (const auto& c : cases) {
    auto message = read_bridge_message(c.text);
    // Only the first 80 characters are printed, because some inputs are 100,000 characters or
    // longer.
    ASSERT_FALSE(message) << c.text.substr(0, 80);
    EXPECT_EQ(message.error, c.error) << c.text.substr(0, 80);
  }
}

TEST(BridgeMessage, NestingIsCountedOutsideTextsOnlyUpToTheLimit) {
  // The outer object is one level, so max - 1 arrays inside it reach the limit exactly and are
  // accepted, and one more is refused. With a limit of 10 that would be 1 + 9 levels against 1 +
  // 10.
  auto at_limit = read_bridge_message(command_with_args(nested(max_bridge_message_depth - 1)));
  EXPECT_TRUE(at_limit) << at_limit.error;
  auto over = read_bridge_message(command_with_args(nested(max_bridge_message_depth)));
  EXPECT_FALSE(over);
  // Brackets inside a text, escaped quotes included, are characters, not levels.
  const std::string bracket_text = "\"\\\"" + std::string(10'000, '[') + "\"";
  // The text starts with an escaped quote. A counter that took it for the end of the text would
  // count the 10,000 brackets after it as levels and refuse the message.
  auto in_text = read_bridge_message(command_with_args("{\"path\":" + bracket_text + "}"));
  ASSERT_TRUE(in_text) << in_text.error;
  // The escaped quote is read as one character, which together with the 10,000 brackets makes
  // 10,001.
  EXPECT_EQ(in_text->args["path"].get<std::string>().size(), 10'001u);
}

}  // namespace
}  // namespace corvane::shell

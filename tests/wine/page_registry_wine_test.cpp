// A registry value as the page writes it, from the message text through the
// dispatcher to the registry of a real Wine prefix.
#include <gtest/gtest.h>

#include <future>

#include "lib/dispatcher.hpp"
#include "wine/wine_test_world.hpp"
#include "shell/bridge_message.hpp"

namespace corvane::wine {
namespace {

// Reads the message as the bridge does and runs its command; answers the result.
CommandResult<Json> send_from_page(TaskRuntime& runtime, const std::string& text) {
  auto message = shell::read_bridge_message(text);
  if (!message) return std::unexpected(message.error);
  auto answer = std::make_shared<std::promise<CommandResult<Json>>>();
  auto future = answer->get_future();
  const bool taken = invoke_handler(
      CommandCall{message->command, message->args,
                  [answer](CommandResult<Json> result) { answer->set_value(std::move(result)); },
                  AppHandle{.resource_dir = {}, .local_data_dir = test::wine_test_data_folder(), .emit = {}}},
      runtime);
  if (!taken) return std::unexpected(std::string("not handled"));
  return future.get();
}

TEST(PageRegistryUnderWine, NumbersAreJudgedAsThePageWroteThem) {
  test::WineTestWorld::get();
  TaskRuntime runtime(2, 4);
  struct Case {
    const char* written;
    std::optional<test::RegValue> stored;  // nothing: refused
  } cases[] = {
      {"0", test::RegValue{"REG_DWORD", "0x0"}},
      {"-0", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"-0.0", std::nullopt},
      {"4294967295", test::RegValue{"REG_DWORD", "0xffffffff"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string key = "Corvane\\page\\case" + std::to_string(index++);
    const Json args{{"basePath", key}, {"keyName", "Width"}};
    // The number goes into the text as written: a JSON writer would spell "-0" as "0".
    std::string text = R"({"kind":"command","command":"set_registry_value","args":)" + args.dump();
    text.insert(text.size() - 1, std::string(R"(,"value":)") + c.written);
    text += "}";
    const auto answer = send_from_page(runtime, text);
    if (c.stored) {
      EXPECT_TRUE(answer) << c.written << ": " << answer.error();
      EXPECT_EQ(test::reg_query(key, "Width"), c.stored) << c.written;
    } else {
      ASSERT_FALSE(answer) << c.written << " was accepted";
      EXPECT_EQ(answer.error(), "Value is not a valid u32 number") << c.written;
      // The key is made before the value is judged; no value is written.
      EXPECT_TRUE(test::reg_key_exists(key)) << c.written;
      EXPECT_EQ(test::reg_query(key, "Width"), std::nullopt) << c.written;
    }
  }
}

}  // namespace
}  // namespace corvane::wine

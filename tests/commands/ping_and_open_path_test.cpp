#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "commands/package_commands.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A folder of stand-in programs that comes first on PATH for one test.
class StandInTest : public ::testing::Test {
 protected:
  void stand_in(const std::string& name, const std::string& body) {
    test::write_script(dir_.path() / "bin" / name, "PATH=/usr/bin:/bin\n" + body);
  }
  std::string record() const { return dir_.at("argv"); }
  // The arguments the stand-in recorded, one per NUL-terminated piece.
  std::vector<std::string> recorded_arguments() const {
    // An empty argument is a NUL with nothing before it and gives an empty string, so a, NUL, NUL
    // reads as {"a", ""}.
    std::string text = test::read_file(record());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\0') args.push_back(text.substr(start, i - start)), start = i + 1;
    return args;
  }

  // path_ builds its value from dir_, and members are initialised in order of declaration, so dir_
  // must stay first.
  TempDir dir_;
  test::ScopedEnv path_{"PATH", dir_.at("bin") + ":/usr/bin:/bin"};
};

const std::string record_arguments = "printf '%s\\0' \"$@\" > \"$RECORD\"\n";

TEST(PingServer, RealPingOfLoopbackAnswersMilliseconds) {
  auto result = ping_server({"127.0.0.1"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(*result, 5000u);
}

TEST_F(StandInTest, PingFailuresAndArguments) {
  test::ScopedEnv record_to("RECORD", record());
  // printf in the second script turns \377 into the byte FF, which is not UTF-8 and is expected
  // back as the replacement character. The line on stdout stays out of the error.
  struct Case {
    std::string script, ip, error;
  } const cases[] = {
      {"exit 1", "127.0.0.9", "Ping command failed: "},
      {"echo 'noise on stdout'; printf 'ping: bad \\377 host\\n' >&2; exit 2", "x",
       "Ping command failed: ping: bad \xEF\xBF\xBD host\n"},
      {"kill -KILL $$", "x", "Ping command failed: "},
  };
  for (const auto& c : cases) {
    stand_in("ping", c.script);
    auto result = ping_server({c.ip});
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error(), c.error);
  }

  stand_in("ping", record_arguments);
  for (const std::string ip : {"a b", "-f", "127.0.0.1; touch pwned", "$(touch pwned)"}) {
    ASSERT_TRUE(ping_server({ip})) << ip;
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-c", "1", "-W", "4", "--", ip}));
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(StandInTest, PingTimeCoversTheWholeRun) {
  stand_in("ping", "sleep 0.25");
  auto result = ping_server({"127.0.0.1"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_GE(*result, 250u);
  EXPECT_LT(*result, 5000u);
}

TEST_F(StandInTest, PingThatCannotStart) {
  test::ScopedEnv empty_path("PATH", dir_.at("nothing-here"));
  auto result = ping_server({"127.0.0.1"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to execute ping command: program not found");
}

TEST_F(StandInTest, OpenPathPassesThePathAsOneArgument) {
  test::ScopedEnv record_to("RECORD", record());
  stand_in("xdg-open", record_arguments);
  for (const std::string path : {"/home/user/My Games/C&C \"95\"", "https://example.invalid/?a=1&b=%20^x",
                                 "$(touch pwned)`touch pwned`", "-leading dash", "line\nbreak", ""}) {
    auto result = open_path({path});
    ASSERT_TRUE(result) << path << ": " << result.error();
    // The record is read as soon as the call returns, so open_path has to wait for a handler that
    // ends quickly.
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{path});
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(StandInTest, OpenPathFailures) {
  stand_in("xdg-open", "exit 3");
  auto exited = open_path({"/games/Missing"});
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error(), "Failed to open: /games/Missing xdg-open exited with status 3");

  test::ScopedEnv empty_path("PATH", dir_.at("nothing-here"));
  auto missing = open_path({"/games/Missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open: /games/Missing program not found");
}

TEST_F(StandInTest, OpenPathDoesNotWaitForAHandlerThatStaysOpen) {
  stand_in("xdg-open", "sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_path({"/somewhere"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvane::commands

// Programs started through Wine's cmd.exe get their arguments literally and
// hand back their full exit code.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "wine/windows_command.hpp"
#include "wine/windows_command_line.hpp"
#include "wine/wine_test_world.hpp"
#include "support/scoped_env.hpp"

namespace corvane::wine {
namespace {

using test::run_probe;

TEST(WindowsCommandUnderWine, EveryArgumentReachesTheProgramLiterally) {
  std::ifstream in(CORVANE_SHARED_TEST_DATA "/cmd_literal_arguments.json");
  std::vector<std::string> arguments;
  for (const auto& c : nlohmann::json::parse(in)) arguments.push_back(c.at("argument").get<std::string>());
  ASSERT_GT(arguments.size(), 10u);
  const auto run = run_probe(arguments);
  ASSERT_TRUE(run.record.is_object()) << "the probe did not run";
  EXPECT_EQ(run.record["arguments"].get<std::vector<std::string>>(), arguments) << run.record["commandLine"];
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(WindowsCommandUnderWine, GivesTheFullExitCodeAndOutput) {
  for (const std::uint32_t code : {0u, 1u, 194u, 3010u, 4294967295u}) {
    // A lone % in an argument must not pair with the one of %ERRORLEVEL%.
    const auto run = run_probe({"50%"}, test::ProbeOptions::exiting_with(code));
    EXPECT_EQ(run.exit_code, code);
    EXPECT_NE(run.standard_output.find("probe ran with 1 arguments"), std::string::npos) << run.standard_output;
  }
}

TEST(WindowsCommandUnderWine, StartsInTheGivenFolder) {
  auto& world = test::WineTestWorld::get();
  const auto folder = world.drive_c() / "work folder";
  std::filesystem::create_directories(folder);
  const auto run = run_probe({}, test::ProbeOptions::starting_in(folder.string()));
  EXPECT_EQ(run.record["workingFolder"], "C:\\work folder");
}

TEST(WindowsCommandUnderWine, WithoutWaitingReturnsOnceStarted) {
  auto& world = test::WineTestWorld::get();
  const auto out_file = world.drive_c() / "probe-out.json";
  std::filesystem::remove(out_file);
  ::setenv("PROBE_OUT", "C:\\probe-out.json", 1);
  ::setenv("PROBE_EXIT", "5", 1);
  // The form that starts a game: an empty window title, the program, its arguments.
  const std::vector<std::string> arguments{"a b", "x&y", "", "%PATH%"};
  std::vector<std::string> command{"/c", "start", cmd_literal_argument(""), cmd_literal_argument(world.probe_path())};
  for (const auto& argument : arguments) command.push_back(cmd_literal_argument(argument));
  const auto started = run_windows_command(test::wine_test_data_folder(), command, false);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->exit_code, 0u);
  // The program runs on its own; wait (up to 20 s) until its record is complete.
  nlohmann::json record;
  for (int i = 0; i < 200 && !record.is_object(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(out_file);
    if (in) record = nlohmann::json::parse(in, nullptr, false);
  }
  ASSERT_TRUE(record.is_object()) << "the started program never ran";
  EXPECT_EQ(record["arguments"].get<std::vector<std::string>>(), arguments);
}

// Our own Wine steps switch .NET, the HTML engine and debug output off; a
// program started through cmd (a game, an installer) gets the user's own
// settings instead, or none, and loads those DLLs as under plain wine.
TEST(WindowsCommandUnderWine, ProgramsGetTheUsersWineSettingsNotTheLaunchers) {
  test::ScopedEnv load("PROBE_LOAD", "mscoree.dll;mshtml.dll");
  const struct Case {
    const char* what;
    std::optional<std::string> overrides;
    std::optional<std::string> debug;
  } cases[] = {
      {"the user set none", std::nullopt, std::nullopt},
      {"the user's own", "d3d9=n,b", "err-all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedEnv overrides("WINEDLLOVERRIDES", c.overrides);
    test::ScopedEnv debug("WINEDEBUG", c.debug);
    const auto run = run_probe({});
    ASSERT_TRUE(run.record.is_object()) << "the probe did not run";
    const auto& environment = run.record["environment"];
    EXPECT_EQ(environment.value("WINEDLLOVERRIDES", nlohmann::json()),
              c.overrides ? nlohmann::json(*c.overrides) : nlohmann::json())
        << environment;
    // Without one of the user's, plain wine may choose its own (Debian's wine: fixme-all), but never ours.
    if (c.debug)
      EXPECT_EQ(environment.value("WINEDEBUG", nlohmann::json()), *c.debug) << environment;
    else
      EXPECT_NE(environment.value("WINEDEBUG", nlohmann::json()), "-all") << environment;
    EXPECT_EQ(run.record["loaded"], (nlohmann::json{{"mscoree.dll", 0}, {"mshtml.dll", 0}}));
  }
}

TEST(WindowsCommandUnderWine, RefusesANulInAnArgument) {
  using namespace std::string_literals;
  const auto ran = run_windows_command(test::wine_test_data_folder(), {"/c", "echo", "a\0b"s}, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "nul byte found in provided data");
}

}  // namespace
}  // namespace corvane::wine

// The page's display and registry commands as the dispatcher runs them under
// Wine: off the calling thread, in the page's order, each Wine step bounded.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <mutex>

#include "lib/dispatcher.hpp"
#include "wine/display_registry.hpp"
#include "wine/win32_helper_client.hpp"
#include "wine/windows_command.hpp"
#include "wine/windows_command_line.hpp"
#include "wine/wine_test_world.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_server.hpp"

namespace corvane::wine {
namespace {

class WineCalls : public ::testing::Test {
 protected:
  void SetUp() override { test::WineTestWorld::get(); }
};

TEST_F(WineCalls, RegistryWritesOfOneValueLandInThePagesOrder) {
  TaskRuntime runtime(4, 16);
  constexpr int writes = 8;
  std::mutex mutex;
  std::condition_variable answered_cv;
  int answered = 0;
  std::vector<std::string> failures;
  // Made one after another without waiting, as a page may.
  for (int value = 1; value <= writes; ++value) {
    ASSERT_TRUE(invoke_handler(
        CommandCall{"set_registry_value",
                    Json{{"basePath", "Corvane\\order\\Render"}, {"keyName", "RenderDeviceWidth"}, {"value", value}},
                    [&](CommandResult<Json> result) {
                      std::lock_guard lock(mutex);
                      if (!result) failures.push_back(result.error());
                      ++answered;
                      answered_cv.notify_all();
                    },
                    AppHandle{.resource_dir = {}, .local_data_dir = test::wine_test_data_folder(), .emit = {}}},
        runtime));
  }
  std::unique_lock lock(mutex);
  answered_cv.wait(lock, [&] { return answered == writes; });
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(test::reg_query("Corvane\\order\\Render", "RenderDeviceWidth"), (test::RegValue{"REG_DWORD", "0x8"}));
}

TEST_F(WineCalls, AHelperPastItsLimitIsEndedAndAnswersItsErrorText) {
  // Wine that never finishes: it notes its process id and waits.
  test::TempDir folder;
  const std::string pid_file = folder.at("pid");
  // What it started on the way (as Wine starts its services) ends with it.
  const std::string child_file = folder.at("child");
  test::write_script(folder.path() / "hung-wine",
                     "sleep 600 &\necho $! > '" + child_file + "'\necho $$ > '" + pid_file + "'\nexec sleep 600\n");
  WineWorld world = test::WineTestWorld::get().wine();
  world.wine = folder.at("hung-wine");
  world.step_limit = std::chrono::milliseconds(1500);

  const auto answer = call_win32_helper(world, "screen-resolutions", Json::object());
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().from_operation);
  EXPECT_EQ(answer.error().text, "the Win32 helper did not answer within 1.5 s under Wine");
  // Ended, not left running: a late registry write must not land after the answer.
  const std::string pid = test::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
  const std::string child = test::read_file(child_file);
  ASSERT_FALSE(child.empty());
  // Killed; reaped by whoever adopted it, which may take a moment.
  bool ended = false;
  for (int wait = 0; wait < 600 && !ended; ++wait) {
    std::ifstream status("/proc/" + std::to_string(std::stoi(child)) + "/stat");
    std::string line;
    ended = !std::getline(status, line) || line.find(") Z ") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "the helper's child " << child << " still runs";
}

TEST_F(WineCalls, TheLimitIsSettableAndItsTextFollowsTheCommandsPrefix) {
  test::ScopedEnv limit("CORVANE_WINE_STEP_LIMIT_MS", "1");
  const auto set = set_registry_value(test::wine_test_data_folder(), {"Corvane\\limit", "RenderDeviceWidth", 1});
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("Failed to create or open registry key: ")) << set.error();
  EXPECT_TRUE(set.error().ends_with(" within 1 ms") || set.error().ends_with(" within 1 ms under Wine")) << set.error();
  const auto deleted = delete_registry_path(test::wine_test_data_folder(), {"Corvane\\limit"});
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("Failed to delete registry: ")) << deleted.error();
  // The display queries never fail; past the limit they have nothing to tell.
  EXPECT_TRUE(get_screen_resolutions(test::wine_test_data_folder()).empty());
  EXPECT_EQ(get_display_device_name(test::wine_test_data_folder(), {false}), "");
}

// The number the counting probe last wrote, when it has written one.
std::optional<long> count_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  long count = 0;
  if (in >> count) return count;
  return std::nullopt;
}

// Waits until the counting probe has written a number above `than`; false
// when it has not within `limit`, which only catches a program that stopped.
bool count_passes(const std::filesystem::path& file, long than, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto count = count_in(file); count && *count > than) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The probe started as the games page starts a game.
std::vector<std::string> game_start() {
  return {"/c", "start", cmd_literal_argument(""), cmd_literal_argument(test::WineTestWorld::get().probe_path())};
}

// A step past its limit ends that step only: a game that runs in the prefix
// (the probe, saving its progress every 100 ms) goes on, and the step
// answers its error text.
TEST_F(WineCalls, AStepPastItsLimitLeavesARunningGameAlone) {
  const auto& world = test::WineTestWorld::get();
  test::TempDir folder;
  test::write_script(folder.path() / "hung-wine", "exec sleep 600\n");
  const struct Case {
    const char* what;
    std::function<std::string()> step;  // answers the step's error text
    std::vector<std::string> texts;     // the texts it may answer
  } cases[] = {
      {"another game's start, past the limit of the Wine server's start",
       [] {
         test::ScopedEnv limit("CORVANE_WINE_STEP_LIMIT_MS", "1");
         const auto started = run_windows_command(test::wine_test_data_folder(), game_start(), false);
         return started ? std::string("started") : started.error();
       },
       // The second only where the Wine server's check is done within 1 ms.
       {"the Wine server did not start within 1 ms", "the Win32 helper did not answer within 1 ms under Wine"}},
      {"a helper call that never answers",
       [&] {
         WineWorld hurried = world.wine();
         hurried.wine = folder.at("hung-wine");
         hurried.step_limit = std::chrono::milliseconds(1500);
         const auto answer = call_win32_helper(hurried, "screen-resolutions", Json::object());
         return answer ? std::string("answered") : answer.error().text;
       },
       // The second only where the Wine server's check alone takes that long.
       {"the Win32 helper did not answer within 1.5 s under Wine", "the Wine server did not start within 1.5 s"}},
  };
  const auto progress = world.drive_c() / "progress.txt";
  const std::filesystem::path stop = progress.string() + ".stop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(progress);
    std::filesystem::remove(stop);
    {
      test::ScopedEnv count("PROBE_COUNT", "C:\\progress.txt");
      test::ScopedEnv no_record("PROBE_OUT", std::nullopt);
      const auto started = run_windows_command(test::wine_test_data_folder(), game_start(), false);
      ASSERT_TRUE(started) << started.error();
    }
    ASSERT_TRUE(count_passes(progress, 0, std::chrono::minutes(2))) << "the game never ran";

    const std::string text = c.step();
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end()) << text;

    const long before = count_in(progress).value_or(0);
    const bool goes_on = count_passes(progress, before, std::chrono::minutes(1));
    EXPECT_TRUE(goes_on) << "the game stopped at " << before << " after the step";
    if (!goes_on) continue;
    // The game ends once told, and removes what told it.
    test::write_file(stop, "");
    bool ended = false;
    for (int wait = 0; wait < 1200 && !ended; ++wait) {
      ended = !std::filesystem::exists(stop);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::remove(stop);
  }
}

// Wine leaves the folder where a prefix's server kept its socket and lock;
// the tests' throw-away prefixes remove it with their server.
TEST_F(WineCalls, AnEndedTestServerLeavesNoFolder) {
  const auto& world = test::WineTestWorld::get();
  const auto answer = call_win32_helper(world.wine(), "screen-resolutions", Json::object());
  ASSERT_TRUE(answer) << answer.error().text;
  const auto folder = test::wine_server_folder(world.prefix());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  world.stop_wine_server();
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
}  // namespace corvane::wine

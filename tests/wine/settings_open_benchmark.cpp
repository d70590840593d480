// Time until a game's settings dialog has what it asks the games' world for
// when it opens: the display's resolutions, the display device's name and the
// games' documents folder (where engine.cfg is read), asked together as the
// page does, through the dispatcher and the launcher's games' world.
//   - a new prefix, the dialog opened right at the launcher's start, with and
//     without the start's warm-up;
//   - a new prefix, the dialog opened once the start's warm-up is done;
//   - a set-up prefix whose Wine server has ended (a later start of the
//     launcher), with the warm-up done, and without one.
// Reference in the same run: one bare Wine process (`wine cmd /c exit`) on a
// set-up prefix with its server running.
// Run: <build>/tests/wine/corvane_settings_open_benchmark (a minute or two;
// private Xvfb, throw-away prefixes). Prints figures; asserts nothing.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/dispatcher.hpp"
#include "wine/games_world.hpp"
#include "os/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_server.hpp"
#include "support/xvfb_server.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void stop_server(const wine::WineWorld& world) { test::end_wine_server(world.prefix); }

// The three asks of an opening dialog, started together; answers the time
// until the last one has answered.
double open_dialog(TaskRuntime& runtime, wine::GamesWorld& games_world, const std::filesystem::path& data_folder) {
  const AppHandle app{.resource_dir = {}, .local_data_dir = data_folder, .emit = {}};
  std::mutex mutex;
  std::condition_variable done_cv;
  int done = 0;
  auto finish = [&] {
    std::lock_guard lock(mutex);
    ++done;
    done_cv.notify_all();
  };
  const auto start = Clock::now();
  for (const auto& [name, args] :
       {std::pair<std::string, Json>{"get_screen_resolutions", Json::object()},
        std::pair<std::string, Json>{"get_display_device_name", Json{{"getDriverOnly", false}}}})
    invoke_handler(CommandCall{name, args, [&](CommandResult<Json>) { finish(); }, app}, runtime);
  runtime.submit([&] {
    (void)games_world.folders();
    finish();
  });
  std::unique_lock lock(mutex);
  done_cv.wait(lock, [&] { return done == 3; });
  return seconds_since(start);
}

struct Launcher {
  std::unique_ptr<test::TempDir> folder = std::make_unique<test::TempDir>();
  std::filesystem::path data_folder = folder->at("data");
  TaskRuntime runtime;
  std::shared_ptr<wine::GamesWorld> games_world =
      std::make_shared<wine::GamesWorld>(data_folder, folder->at("Documents"));
  wine::WineWorld world;

  explicit Launcher(const std::string& prefix) {
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    world = *wine::find_wine_world(data_folder);
  }
  // As the launcher's start does: in the Wine order.
  void warm_up(bool wait) {
    struct Done {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    auto state = std::make_shared<Done>();
    runtime.submit_in_order([games_world = games_world, state] {
      (void)games_world->folders();
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    });
    if (!wait) return;
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
  }
};

}  // namespace

int main() {
  test::XvfbServer x(1920, 1080);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  test::TempDir prefixes;
  if (auto found = wine::find_wine_world(prefixes.at("data")); !found) {
    std::fprintf(stderr, "no Wine: %s\n", found.error().c_str());
    return 1;
  }
  std::printf("%-72s %8s\n", "settings dialog opened", "seconds");

  {
    Launcher launcher(prefixes.at("cold-no-warm-up"));
    std::printf("%-72s %8.2f\n", "new prefix, at start, no warm-up",
                open_dialog(launcher.runtime, *launcher.games_world, launcher.data_folder));
    stop_server(launcher.world);
  }
  {
    Launcher launcher(prefixes.at("cold-warm-up"));
    launcher.warm_up(false);
    std::printf("%-72s %8.2f\n", "new prefix, at start, warm-up running",
                open_dialog(launcher.runtime, *launcher.games_world, launcher.data_folder));
    stop_server(launcher.world);
  }
  {
    Launcher launcher(prefixes.at("warm"));
    const auto start = Clock::now();
    launcher.warm_up(true);
    const double warm_up = seconds_since(start);
    std::printf("%-72s %8.2f\n", "new prefix, start's warm-up itself", warm_up);
    std::printf("%-72s %8.2f\n", "new prefix, after the warm-up",
                open_dialog(launcher.runtime, *launcher.games_world, launcher.data_folder));

    // A later start of the launcher: the prefix is set up, its server gone.
    stop_server(launcher.world);
    Launcher later(prefixes.at("warm"));
    std::printf("%-72s %8.2f\n", "set-up prefix, server ended, no warm-up",
                open_dialog(later.runtime, *later.games_world, later.data_folder));
    stop_server(later.world);
    Launcher warmed(prefixes.at("warm"));
    warmed.warm_up(true);
    std::printf("%-72s %8.2f\n", "set-up prefix, server ended, after the warm-up",
                open_dialog(warmed.runtime, *warmed.games_world, warmed.data_folder));

    os::ProcessOptions options;
    options.extra_env = wine::wine_environment(warmed.world);
    options.output = os::ChildOutput::discard;
    const auto reference_start = Clock::now();
    (void)os::run_process(warmed.world.wine, {"cmd.exe", "/c", "exit"}, options);
    std::printf("%-72s %8.2f\n", "reference: one bare Wine process (wine cmd /c exit), server running",
                seconds_since(reference_start));
    stop_server(warmed.world);
  }
  return 0;
}

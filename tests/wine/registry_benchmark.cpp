// Time of registry writes in the games' world: one value with the Wine server
// already running (warm) and right after it was stopped (cold), and the ten
// values of a game's engine settings. Each write is one helper run under Wine;
// the reference is one write by Wine's own `reg add` in the same prefix.
// Run: <build>/tests/wine/corvane_registry_benchmark (about 15 s; it makes a
// throw-away prefix under a private Xvfb like the tests). The iteration
// counts are fixed and small; raise them here for steadier figures.
#include <benchmark/benchmark.h>

#include <string>

#include "wine/display_registry.hpp"
#include "wine/wine_test_world.hpp"
#include "os/process.hpp"

namespace {

using corvane::Json;
using corvane::wine::set_registry_value;

void write_one(const std::string& name, const Json& value, benchmark::State& state) {
  const auto done =
      set_registry_value(corvane::test::wine_test_data_folder(), {"Corvane\\games\\bench-live\\Render", name, value});
  if (!done) state.SkipWithError(done.error().c_str());
}

void BM_RegistryWriteWarmServer(benchmark::State& state) {
  corvane::test::WineTestWorld::get();
  write_one("Warmup", Json(1u), state);
  for (auto _ : state) write_one("RenderDeviceWidth", Json(1920u), state);
}

void BM_RegistryWriteColdServer(benchmark::State& state) {
  auto& world = corvane::test::WineTestWorld::get();
  for (auto _ : state) {
    state.PauseTiming();
    world.stop_wine_server();
    state.ResumeTiming();
    write_one("RenderDeviceWidth", Json(1920u), state);
  }
}

void BM_ReferenceWineRegAddWarmServer(benchmark::State& state) {
  const auto& world = corvane::test::WineTestWorld::get().wine();
  corvane::os::ProcessOptions options;
  options.extra_env = corvane::wine::wine_environment(world);
  options.output = corvane::os::ChildOutput::discard;
  const std::vector<std::string> command{"reg.exe",
                                         "add",
                                         "HKCU\\Software\\Corvane\\games\\bench-live\\Render",
                                         "/v",
                                         "RenderDeviceWidth",
                                         "/t",
                                         "REG_DWORD",
                                         "/d",
                                         "1920",
                                         "/f"};
  for (auto _ : state) {
    const auto ran = corvane::os::run_process(world.wine, command, options);
    if (!ran || !ran->succeeded()) state.SkipWithError("reg add failed");
  }
}

// Options (2), Debug (1), Render (5) of a new install, then the two size
// values again as the settings dialog writes them.
void BM_EngineSettingsWriteTenValues(benchmark::State& state) {
  corvane::test::WineTestWorld::get();
  const std::string base = "Corvane\\games\\bench-live\\";
  const std::pair<std::string, Json> values[] = {
      {"Options|CameraLockedToTurret", 1u}, {"Options|DefaultToFirstPerson", 0u},
      {"Debug|GameInitInProgress", 0u},     {"Render|RenderDeviceName", "Wine Adapter"},
      {"Render|RenderDeviceWidth", 1920u},  {"Render|RenderDeviceHeight", 1080u},
      {"Render|RenderDeviceWindowed", 0u},  {"Render|RenderDeviceForceVSync", 1u},
      {"Render|RenderDeviceWidth", 1280u},  {"Render|RenderDeviceHeight", 1024u},
  };
  for (auto _ : state) {
    for (const auto& [where, value] : values) {
      const auto bar = where.find('|');
      const auto done = set_registry_value(corvane::test::wine_test_data_folder(),
                                           {base + where.substr(0, bar), where.substr(bar + 1), value});
      if (!done) state.SkipWithError(done.error().c_str());
    }
  }
}

BENCHMARK(BM_ReferenceWineRegAddWarmServer)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RegistryWriteWarmServer)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RegistryWriteColdServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineSettingsWriteTenValues)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

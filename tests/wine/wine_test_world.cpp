/*
 * Builds one X server and one Wine prefix for the whole test program and runs commands in them
 * through the launcher's own command runner. The first call of get() exports DISPLAY and
 * WINEPREFIX before it looks for Wine, and later calls find the same prefix through those
 * variables. Registry queries and probe runs both build a cmd line; a query reads the printed
 * text, while the probe also leaves a JSON file in drive_c. Probe options travel as process-wide
 * environment variables that stay set, so runs must not overlap.
 */
#include "wine/wine_test_world.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "wine/windows_command.hpp"
#include "wine/windows_command_line.hpp"
#include "support/xvfb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_server.hpp"

namespace corvane::test {

struct WineTestWorld::Parts {
  TempDir folder;
  XvfbServer x{1280, 1024};
};

WineTestWorld& WineTestWorld::get() {
  static std::unique_ptr<WineTestWorld> world;
  static std::string failure;
  // The first failure's text also marks the attempt as made, so later tests throw it at once
  // rather than build again.
  if (!world && failure.empty()) {
    try {
      world.reset(new WineTestWorld);
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!world) throw std::runtime_error(failure);
  return *world;
}

WineTestWorld::WineTestWorld() : parts_(std::make_unique<Parts>()) {
  // Two more sizes, one of them at two refresh rates.
  if (!parts_->x.add_mode(1024, 768, 60) || !parts_->x.add_mode(800, 600, 60) || !parts_->x.add_mode(800, 600, 75))
    throw std::runtime_error("RandR refused the test modes");
  ::setenv("DISPLAY", parts_->x.display().c_str(), 1);
  prefix_ = parts_->folder.path() / "prefix";
  ::setenv("WINEPREFIX", prefix_.c_str(), 1);

  // WINEPREFIX has to be set by now, because it takes precedence over a prefix in the data folder.
  auto world = wine::find_wine_world(data_folder());
  if (!world) throw std::runtime_error("no Wine for the tests: " + world.error());
  world_ = *world;
  // A constructor that throws never reaches the destructor, so a server started by the preparation
  // has to be stopped here.
  try {
    if (auto prepared = wine::prepare_wine_prefix(world_); !prepared)
      throw std::runtime_error("no Wine prefix for the tests: " + prepared.error());
    std::filesystem::create_directories(drive_c() / "corvane probe");
    std::filesystem::copy_file(CORVANE_TEST_PROBE, drive_c() / "corvane probe" / "probe.exe");
  } catch (...) {
    stop_wine_server();  // before its prefix goes
    throw;
  }
}

WineTestWorld::~WineTestWorld() { stop_wine_server(); }

std::filesystem::path WineTestWorld::data_folder() const { return parts_->folder.path() / "data"; }

std::filesystem::path wine_test_data_folder() { return WineTestWorld::get().data_folder(); }

void WineTestWorld::stop_wine_server() const { end_wine_server(prefix_); }

namespace {

std::string reg_output(const std::vector<std::string>& query) {
  std::vector<std::string> arguments{"/c", "reg", "query"};
  for (const auto& part : query) arguments.push_back(wine::cmd_literal_argument(part));
  // These stay unescaped so that cmd acts on the operator and expands the variable.
  arguments.insert(arguments.end(), {"&&", "exit", "%ERRORLEVEL%"});
  const auto ran = wine::run_windows_command(wine_test_data_folder(), arguments, true);
  if (!ran) throw std::runtime_error("reg query did not run: " + ran.error());
  return ran->exit_code == 0 ? ran->standard_output : std::string();
}

}  // namespace

std::optional<RegValue> reg_query(const std::string& key, const std::string& name) {
  const std::string output = reg_output({"HKCU\\Software\\" + key, "/v", name});
  // Wine's reg prints "    <name>    <type>    <data>".
  const std::string shown_name = name.empty() ? "(Default)" : name;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // getline leaves the carriage return of a Windows line end, which would otherwise stay in the
    // data.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string start = "    " + shown_name + "    ";
    if (line.rfind(start, 0) != 0) continue;
    const std::string rest = line.substr(start.size());
    // For "    RenderDeviceWidth    REG_DWORD    0x8" the rest is "REG_DWORD    0x8": the gap is
    // at 9 and the data starts at 13.
    const auto gap = rest.find("    ");
    if (gap == std::string::npos) return RegValue{rest, ""};
    return RegValue{rest.substr(0, gap), rest.substr(gap + 4)};
  }
  return std::nullopt;
}

bool reg_key_exists(const std::string& key) { return !reg_output({"HKCU\\Software\\" + key}).empty(); }

ProbeRun run_probe(const std::vector<std::string>& arguments, const ProbeOptions& options) {
  auto& world = WineTestWorld::get();
  const auto out_file = world.drive_c() / "probe-out.json";
  // An old record would pass for this run's if the probe failed to start.
  std::filesystem::remove(out_file);
  ::setenv("PROBE_OUT", "C:\\probe-out.json", 1);
  ::setenv("PROBE_EXIT", std::to_string(options.exit_code).c_str(), 1);
  if (options.registry_key.empty())
    ::unsetenv("PROBE_KEY");
  else
    ::setenv("PROBE_KEY", ("Software\\" + options.registry_key).c_str(), 1);

  std::vector<std::string> command{"/c", wine::cmd_literal_argument(world.probe_path())};
  for (const auto& argument : arguments) command.push_back(wine::cmd_literal_argument(argument));
  command.insert(command.end(), {"&&", "exit", "%ERRORLEVEL%"});
  const auto ran = wine::run_windows_command(wine_test_data_folder(), command, true, options.working_dir);
  if (!ran) throw std::runtime_error("the probe did not run: " + ran.error());

  ProbeRun run{ran->exit_code, ran->standard_output, nullptr};
  std::ifstream in(out_file, std::ios::binary);
  // With exceptions off, broken JSON gives a discarded value, which is no object, so tests check
  // is_object().
  if (in) run.record = nlohmann::json::parse(in, nullptr, false);
  return run;
}

}  // namespace corvane::test

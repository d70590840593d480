// The games' world for the Wine tests of one test program: a private Xvfb
// (with extra RandR modes) and a throw-away Wine prefix, made once on first
// use (Wine needs tens of seconds for a new prefix) and shared by every test.
// WINEPREFIX and DISPLAY point at them for the whole program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wine/wine_world.hpp"

namespace corvane::test {

class WineTestWorld {
 public:
  // Throws when the world cannot be made; a failed attempt is not repeated.
  static WineTestWorld& get();

  const wine::WineWorld& wine() const { return world_; }
  // The launcher's data folder for the calls under test (WINEPREFIX names the prefix).
  std::filesystem::path data_folder() const;
  const std::filesystem::path& prefix() const { return prefix_; }
  std::filesystem::path drive_c() const { return prefix_ / "drive_c"; }
  // The test program inside the prefix, on a path with a blank.
  std::string probe_path() const { return "C:\\corvane probe\\probe.exe"; }
  // Stops the Wine server, waits for its end and removes the folder it
  // leaves behind; the next call starts it again.
  void stop_wine_server() const;

  ~WineTestWorld();

 private:
  WineTestWorld();
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::filesystem::path prefix_;
  wine::WineWorld world_;
};

// WineTestWorld::get().data_folder().
std::filesystem::path wine_test_data_folder();

struct RegValue {
  std::string type;  // REG_DWORD, REG_SZ, ...
  std::string data;  // as reg prints it: 0x780, text
  bool operator==(const RegValue&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const RegValue& value) {
    return out << value.type << " " << value.data;
  }
};
// Wine's own `reg query` for one value under HKEY_CURRENT_USER\SOFTWARE\<key>;
// nothing when the value or key does not exist.
std::optional<RegValue> reg_query(const std::string& key, const std::string& name);
// True when `reg query` finds the key HKEY_CURRENT_USER\SOFTWARE\<key>.
bool reg_key_exists(const std::string& key);

struct ProbeRun {
  std::uint32_t exit_code = 0;
  std::string standard_output;
  nlohmann::json record;  // what the probe wrote; null when it wrote nothing
};
struct ProbeOptions {
  std::uint32_t exit_code = 0;
  std::string registry_key;  // below HKEY_CURRENT_USER\SOFTWARE, read by the probe
  std::string working_dir;   // Linux folder
  static ProbeOptions exiting_with(std::uint32_t code) { return {code, {}, {}}; }
  static ProbeOptions reading(std::string key) { return {0, std::move(key), {}}; }
  static ProbeOptions starting_in(std::string folder) { return {0, {}, std::move(folder)}; }
};
// Runs `cmd /c <probe> <arguments...> && exit %ERRORLEVEL%` through the
// launcher's command runner, each argument made literal for cmd.
ProbeRun run_probe(const std::vector<std::string>& arguments, const ProbeOptions& options = {});

}  // namespace corvane::test

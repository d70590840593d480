// How this build's downloads trust servers and give up on dead transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/command_records.hpp"

namespace corvane::commands {

// A transfer that moves fewer than `bytes_per_second` for `window` on end is
// given up. A real slow line passes; a drip (a few bytes a second) that
// would keep an install "Downloading" for ever does not. Package downloads
// and the launcher's own update use the same rule; tests shorten it.
struct LowSpeedRule {
  long bytes_per_second = 1024;
  std::chrono::seconds window{60};
};
inline constexpr LowSpeedRule default_low_speed_rule{};

struct DownloadSettings {
  // A PEM file of certificates trusted in place of the system's store. Empty
  // in a release build; the local-service build takes it from the
  // environment variable CORVANE_TEST_CA_FILE.
  std::string trusted_ca_file;
  LowSpeedRule low_speed = default_low_speed_rule;
  // The clock that paces progress events; empty means the steady clock
  // (tests put in one that moves as they say).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

DownloadSettings default_download_settings();

// download_package with explicit settings (tests pass their server's certificate).
CommandResult<void> download_package_with(const AppHandle& app, const DownloadPackageArgs& args,
                                          const DownloadSettings& settings);

}  // namespace corvane::commands

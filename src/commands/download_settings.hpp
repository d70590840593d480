// How this build's downloads trust servers and give up on dead transfers.
#pragma once

#include <chrono>
#include <string>

#include "lib/command_args.hpp"

namespace corvane::commands {

struct DownloadSettings {
  // A PEM file of certificates trusted in place of the system's store. Empty
  // in a release build; the local-service build takes it from the
  // environment variable CORVANE_TEST_CA_FILE.
  std::string trusted_ca_file;
  // A transfer that moves less than one byte per second for this long is
  // given up with the client's error text.
  std::chrono::seconds stall_limit{120};
};

DownloadSettings default_download_settings();

// download_package with explicit settings (tests pass their server's certificate).
CommandResult<void> download_package_with(const AppHandle& app, const DownloadPackageArgs& args,
                                          const DownloadSettings& settings);

}  // namespace corvane::commands

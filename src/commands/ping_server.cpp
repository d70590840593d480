// ping_server: the wall-clock time of one run of the system's ping, start-up
// included.
#include <chrono>

#include "commands/package_commands.hpp"
#include "os/process.hpp"
#include "os/utf8.hpp"

namespace corvane::commands {

CommandResult<std::uint64_t> ping_server(const PingServerArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  // "--" keeps an address such as "-f" from being read as an option; -W 4
  // gives a silent server 4 seconds rather than ping's own 10.
  os::ProcessOptions options;
  options.ends_with_launcher = true;
  auto run = os::run_process("ping", {"-c", "1", "-W", "4", "--", args.ip}, options);
  if (!run) return std::unexpected("Failed to execute ping command: " + run.error());
  if (!run->succeeded()) return std::unexpected("Ping command failed: " + os::lossy_utf8(run->standard_error));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace corvane::commands

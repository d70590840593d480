// open_path: hands one path or address, as one argument, to the desktop's
// default handler through xdg-open.
#include <chrono>

#include "commands/package_commands.hpp"
#include "os/process.hpp"

namespace corvane::commands {

namespace {
// This runs on the main thread, and xdg-open on a bare desktop may run the
// handler in the foreground: past this bound the handler counts as started.
constexpr std::chrono::milliseconds opener_wait_limit{2000};
}  // namespace

CommandResult<void> open_path(const OpenPathArgs& args) {
  os::ProcessOptions options;
  options.output = os::ChildOutput::discard;
  options.wait_limit = opener_wait_limit;
  options.new_session = true;
  auto run = os::run_process("xdg-open", {args.path}, options);
  auto fail = [&](const std::string& text) { return std::unexpected("Failed to open: " + args.path + " " + text); };
  if (!run) return fail(run.error());
  if (run->still_running || run->succeeded()) return {};
  if (run->signal != 0) return fail("xdg-open was ended by signal " + std::to_string(run->signal));
  return fail("xdg-open exited with status " + std::to_string(run->exit_code));
}

}  // namespace corvane::commands

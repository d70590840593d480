// The command interpreter of the games' world: cmd.exe under Wine, started by
// the Win32 helper so that its full 32-bit exit code comes back (a Linux exit
// status would cut 3010 to 194).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::wine {

struct WindowsCommandResult {
  std::uint32_t exit_code = 0;  // 0 when the command was only started
  std::string standard_output;  // UTF-8, invalid bytes as U+FFFD
  std::string standard_error;
};

// Starts cmd.exe with `arguments` joined by blanks into its command line as
// they are (join_cmd_arguments): a caller's argument must be made literal
// with cmd_literal_argument first, while syntax such as "&&", "exit",
// "%ERRORLEVEL%" is passed as it is. With `wait`, waits for cmd's end and
// returns its exit code and output; without, returns once it has started.
// `working_dir` (a Linux folder, empty for ours) becomes its working folder.
// Wine's prefix and the helper are those of the launcher's `data_folder`.
// Error: why the command could not be started.
Result<WindowsCommandResult> run_windows_command(const std::filesystem::path& data_folder,
                                                 const std::vector<std::string>& arguments, bool wait,
                                                 const std::string& working_dir = {});

// The reason a program that `arguments` name (a .exe, as a Windows path or
// a Linux one, made literal for cmd or not) cannot start: it is a 32-bit
// Windows program and the Wine installed below `root` has no 32-bit part
// (Debian's wine32: /usr/lib/wine/wine beside /usr/lib/wine/wine64). Nothing
// when every program can start or the Wine there is laid out otherwise.
// `prefix` maps drive letters other than Z:.
std::optional<std::string> missing_32_bit_wine(const std::vector<std::string>& arguments, const std::string& prefix,
                                               const std::filesystem::path& root = "/");

}  // namespace corvane::wine

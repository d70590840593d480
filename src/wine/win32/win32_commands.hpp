// The Win32 bodies of the games' world: registry, display and the command
// interpreter. The helper program calls them; a Windows build of the launcher
// could link them directly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "wine/display_queries.hpp"

namespace corvane::wine::win32 {

// Error values are complete command error texts.
std::expected<void, std::string> set_registry_value(const std::string& base_path, const std::string& key_name,
                                                    const nlohmann::json& value);
std::expected<void, std::string> delete_registry_path(const std::string& base_path);

std::vector<ScreenSize> screen_sizes();
std::string display_device_name(bool driver_only);

struct CmdOutcome {
  std::uint32_t exit_code = 0;
  std::string standard_output;  // bytes as cmd wrote them
  std::string standard_error;
};
// cmd.exe from the system folder with `arguments` joined as they are; no
// console window; with `wait`, stdin empty, both outputs read to their end,
// then the exit code; without, every stream goes to NUL and nothing is followed.
std::expected<CmdOutcome, std::string> run_cmd(const std::vector<std::string>& arguments, bool wait);

struct DocumentsFolder {
  std::string windows_path;  // as the games' world names it (C:\users\...\Documents)
  std::string host_path;     // the same folder on the host, as Wine maps it (links not resolved)
};
// The folder that a game gets as its Documents (FOLDERID_Documents).
std::expected<DocumentsFolder, std::string> documents_folder();

}  // namespace corvane::wine::win32

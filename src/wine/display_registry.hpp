// Display and registry helpers. They act on the games' world: on Linux, the
// launcher's Wine prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/command_records.hpp"

namespace corvane::wine {

using Resolution = std::pair<std::uint32_t, std::uint32_t>;

// Each acts through the Wine prefix and helper of the launcher's `data_folder`.
// Never fail: any failure gives an empty list.
std::vector<Resolution> get_screen_resolutions(const std::filesystem::path& data_folder);
// Never fails: any failure gives "".
std::string get_display_device_name(const std::filesystem::path& data_folder, const GetDisplayDeviceNameArgs& args);
CommandResult<void> set_registry_value(const std::filesystem::path& data_folder, const SetRegistryValueArgs& args);
CommandResult<void> delete_registry_path(const std::filesystem::path& data_folder, const DeleteRegistryPathArgs& args);

}  // namespace corvane::wine

// Display and registry helpers. They act on the games' world: on Linux, the
// launcher's Wine prefix.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/command_records.hpp"

namespace corvane::native {

using Resolution = std::pair<std::uint32_t, std::uint32_t>;

// Never fail: any failure gives an empty list.
std::vector<Resolution> get_screen_resolutions();
// Never fails: any failure gives "".
std::string get_display_device_name(const GetDisplayDeviceNameArgs& args);
CommandResult<void> set_registry_value(const SetRegistryValueArgs& args);
CommandResult<void> delete_registry_path(const DeleteRegistryPathArgs& args);

}  // namespace corvane::native

// Placeholder bodies until the real ones land.
#include "native/display_registry.hpp"

namespace corvane::native {

// An empty list or string is the header's answer for failure, so callers see an ordinary failed
// lookup.
std::vector<Resolution> get_screen_resolutions() { return {}; }
std::string get_display_device_name(const GetDisplayDeviceNameArgs&) { return {}; }
// Both registry writes report an error, so no caller takes them for done.
CommandResult<void> set_registry_value(const SetRegistryValueArgs&) {
  return std::unexpected(CommandError(not_available_text));
}
CommandResult<void> delete_registry_path(const DeleteRegistryPathArgs&) {
  return std::unexpected(CommandError(not_available_text));
}

}  // namespace corvane::native

/*
 * Carries out display and registry commands by sending named operations with JSON arguments to the
 * Win32 helper and checking what comes back. The two display queries turn a failure into an empty
 * result, while the two registry commands check the request first and report failures as text.
 */
#include "wine/display_registry.hpp"

#include "wine/registry_rules.hpp"
#include "wine/win32_helper_client.hpp"

namespace corvane::wine {

namespace {

// The command's own text as the helper made it, or the prefix and the reason
// why Wine or the helper could not do the work.
CommandError error_text(const HelperFailure& failure, std::string_view prefix) {
  if (failure.from_operation) return failure.text;
  return std::string(prefix) + failure.text;
}

}  // namespace

// An empty list can mean a failed call as well as no sizes. One malformed entry discards the whole
// answer, so callers do not get a partial list.
std::vector<Resolution> get_screen_resolutions(const std::filesystem::path& data_folder) {
  const auto answer = call_win32_helper(data_folder, "screen-resolutions", Json::object());
  std::vector<Resolution> sizes;
  if (!answer || !answer->is_array()) return sizes;
  for (const auto& entry : *answer) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned() || !entry[1].is_number_unsigned())
      return {};
    sizes.emplace_back(entry[0].get<std::uint32_t>(), entry[1].get<std::uint32_t>());
  }
  return sizes;
}

// An empty name stands for a failed call, an answer that is not text, or no device found.
std::string get_display_device_name(const std::filesystem::path& data_folder, const GetDisplayDeviceNameArgs& args) {
  const auto answer =
      call_win32_helper(data_folder, "display-device-name", Json{{"getDriverOnly", args.getDriverOnly}});
  if (!answer || !answer->is_string()) return {};
  return answer->get<std::string>();
}

CommandResult<void> set_registry_value(const std::filesystem::path& data_folder, const SetRegistryValueArgs& args) {
  // Refused before Wine is even started.
  if (auto refusal = refuse_set_request(args.basePath, args.keyName)) return std::unexpected(*refusal);
  const auto answer =
      call_win32_helper(data_folder, "set-registry-value",
                        Json{{"basePath", args.basePath}, {"keyName", args.keyName}, {"value", args.value}});
  // The content of a successful answer is not looked at; having one is enough.
  if (!answer) return std::unexpected(error_text(answer.error(), create_key_failed_prefix));
  return {};
}

CommandResult<void> delete_registry_path(const std::filesystem::path& data_folder, const DeleteRegistryPathArgs& args) {
  // As with setting a value, a refused path returns its reason here and does not reach the helper.
  if (auto refusal = refuse_delete_request(args.basePath)) return std::unexpected(*refusal);
  const auto answer = call_win32_helper(data_folder, "delete-registry-path", Json{{"basePath", args.basePath}});
  if (!answer) return std::unexpected(error_text(answer.error(), delete_failed_prefix));
  return {};
}

}  // namespace corvane::wine

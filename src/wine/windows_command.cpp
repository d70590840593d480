#include "wine/windows_command.hpp"

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "wine/helper_protocol.hpp"
#include "wine/win32_helper_client.hpp"
#include "os/error_texts.hpp"
#include "os/utf8.hpp"

namespace corvane::wine {

Result<WindowsCommandResult> run_windows_command(const std::filesystem::path& data_folder,
                                                                     const std::vector<std::string>& arguments,
                                                                     bool wait, const std::string& working_dir) {
  for (const auto& argument : arguments)
    if (os::holds_nul(argument)) return std::unexpected(std::string(os::nul_in_argument_text));
  // Waiting for a program (a dependency's installer) has no limit of ours;
  // only starting one has.
  const auto answer = call_win32_helper(data_folder, "run-cmd",
                                        nlohmann::json{{"arguments", arguments}, {"wait", wait}}, working_dir, !wait);
  if (!answer) return std::unexpected(answer.error().text);
  WindowsCommandResult result;
  if (!wait) return result;
  const auto& outcome = *answer;
  if (!outcome.is_object() || !outcome.value("code", nlohmann::json()).is_number_unsigned())
    return std::unexpected(std::string("the Win32 helper gave a malformed answer"));
  result.exit_code = outcome["code"].get<std::uint32_t>();
  const auto output = base64_decode(outcome.value("stdout", std::string()));
  const auto errors = base64_decode(outcome.value("stderr", std::string()));
  if (!output || !errors) return std::unexpected(std::string("the Win32 helper gave a malformed answer"));
  result.standard_output = os::lossy_utf8(*output);
  result.standard_error = os::lossy_utf8(*errors);
  return result;
}

}  // namespace corvane::wine

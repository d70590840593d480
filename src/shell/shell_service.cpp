#include "shell/shell_service.hpp"

#include "native/windows_command.hpp"
#include "shell/service_args.hpp"

namespace corvane::shell {

std::expected<nlohmann::json, std::string> call_shell_service(std::string_view operation, const std::string& program,
                                                              const nlohmann::json& args) {
  if (operation != "execute" && operation != "spawn")
    return std::unexpected("unknown operation: shell." + std::string(operation));
  auto arguments = text_list_arg(args, "args");
  if (!arguments) return std::unexpected(arguments.error());
  // The only program the grants admit is the games' world's interpreter,
  // which runs under Wine; its arguments go on as the page wrote them.
  if (program != "cmd") return std::unexpected("failed to start " + program + ": no such program in this build");
  const bool wait = operation == "execute";
  auto ran = native::run_windows_command(*arguments, wait);
  if (!ran) return std::unexpected("failed to start " + program + ": " + ran.error());
  if (!wait) return nullptr;
  return nlohmann::json{{"code", ran->exit_code},
                        {"signal", nullptr},
                        {"stdout", ran->standard_output},
                        {"stderr", ran->standard_error}};
}

}  // namespace corvane::shell

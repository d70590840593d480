#include "shell/services/interpreter_service.hpp"

#include "wine/windows_command.hpp"

namespace corvane::shell {

namespace {

Answer run_interpreter(const OperationCall& call, bool wait) {
  const std::string& program = call.program;
  auto arguments = call.arguments().string_list("args");
  if (!arguments) return std::unexpected(arguments.error());
  // The only program the grants admit is the games' world's interpreter,
  // which runs under Wine; its arguments go on as the page wrote them.
  if (program != "cmd") return std::unexpected("failed to start " + program + ": no such program in this build");
  auto ran = wine::run_windows_command(call.folders.local_data, *arguments, wait);
  if (!ran) return std::unexpected("failed to start " + program + ": " + ran.error());
  if (!wait) return nullptr;
  return nlohmann::json{{"code", ran->exit_code},
                        {"signal", nullptr},
                        {"stdout", ran->standard_output},
                        {"stderr", ran->standard_error}};
}

}  // namespace

Answer interpreter_execute(const OperationCall& call) { return run_interpreter(call, true); }
Answer interpreter_spawn(const OperationCall& call) { return run_interpreter(call, false); }

}  // namespace corvane::shell

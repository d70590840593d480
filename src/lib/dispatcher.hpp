// Routes the page's command calls by name to the eleven command bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "lib/task_runtime.hpp"

namespace corvane {

// One call of the page. `resolve` is the one-shot reply channel; for an
// asynchronous command it is called on a worker thread.
struct CommandCall {
  std::string name;
  // A JSON object of camelCase argument keys, or a raw byte body.
  std::variant<Json, std::vector<std::uint8_t>> arguments;
  std::function<void(CommandResult<Json>)> resolve;
  AppHandle app;
};

// The answer of a call whose body failed without a message of its own.
inline constexpr std::string_view unknown_failure_text = "An unknown panic occurred";

// The shell's rejection of a name that is not one of the commands.
std::string command_not_found_text(const std::string& name);

// Synchronous commands run on the calling thread; asynchronous ones become
// tasks on `runtime`. Returns false, touching nothing, for an unknown name.
bool invoke_handler(CommandCall call, TaskRuntime& runtime);

}  // namespace corvane

// The page's shell service: `execute` and `spawn` of the command interpreter
// of the games' world. The judge has already admitted the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::shell {

// Blocking for `execute`; run it off the main thread. `program` is the one
// the grants start for the page's program name.
std::expected<nlohmann::json, std::string> call_shell_service(std::string_view operation, const std::string& program,
                                                              const nlohmann::json& args);

}  // namespace corvane::shell

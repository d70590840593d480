// Reading the named arguments of a platform call, with error texts that name
// the argument.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace corvane::shell {

Result<std::string> text_arg(const nlohmann::json& args, const char* name);
Result<bool> flag_arg(const nlohmann::json& args, const char* name, bool fallback);
Result<std::vector<std::string>> text_list_arg(const nlohmann::json& args, const char* name);

}  // namespace corvane::shell

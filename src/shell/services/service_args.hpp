// Reading the named arguments of a platform call, with error texts that name
// the argument.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvane::shell {

std::expected<std::string, std::string> text_arg(const nlohmann::json& args, const char* name);
std::expected<bool, std::string> flag_arg(const nlohmann::json& args, const char* name, bool fallback);
std::expected<std::vector<std::string>, std::string> text_list_arg(const nlohmann::json& args, const char* name);

}  // namespace corvane::shell

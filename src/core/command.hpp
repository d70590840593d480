// What every command body shares: the error text, the result type, the JSON
// type, and the handle through which a body reaches the running application.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace corvane {

using Json = nlohmann::json;

// A plain UTF-8 text with which the page's call is rejected.
using CommandError = std::string;

template <class T>
using CommandResult = Result<T>;

// What a body may ask of the application. `emit` sends an event to every
// window; it may be called from any thread.
struct AppHandle {
  std::filesystem::path resource_dir;
  // The launcher's data folder (the start-up context's): the Wine prefix and
  // the Win32 helper live there.
  std::filesystem::path local_data_dir;
  std::function<CommandResult<void>(std::string_view event, const Json& payload)> emit;
};

inline constexpr std::string_view not_available_text = "not available in this build";

}  // namespace corvane

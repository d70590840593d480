// Runs a command step so that an internal failure becomes an error text
// instead of ending the program.
#pragma once

#include <exception>
#include <functional>

#include "core/command.hpp"

namespace corvane::crvmixer {

inline constexpr std::string_view unknown_failure_text = "An unknown panic occurred";

inline CommandResult<void> run_guarded(const std::function<CommandResult<void>()>& step) {
  try {
    return step();
  } catch (const std::exception& failure) {
    const std::string_view message = failure.what() ? failure.what() : "";
    return std::unexpected(CommandError(message.empty() ? unknown_failure_text : message));
  } catch (...) {
    return std::unexpected(CommandError(unknown_failure_text));
  }
}

}  // namespace corvane::crvmixer

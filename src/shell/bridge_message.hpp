// Reading one message that the page posts to the host: a command call or a
// platform operation, as JSON text. Anything else is refused with a reason;
// nothing the page can post makes the reader throw or recurse without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::shell {

// Deeper than any message of the front-end by far, shallow enough that the
// JSON reader and writer stay well inside the main thread's stack.
inline constexpr std::size_t max_bridge_message_depth = 128;

inline constexpr std::string_view malformed_message_text = "malformed bridge message";

struct BridgeMessage {
  enum class Kind { command, platform };
  Kind kind = Kind::command;
  std::string command;                    // kind command
  std::string service;                    // kind platform
  std::string operation;                  // kind platform
  std::optional<std::string> raw_base64;  // a command's raw byte body
  nlohmann::json args = nlohmann::json::object();
};

// The message, or the refusal text (which begins with malformed_message_text).
// (No std::expected here: the fuzz build's compiler lacks it.)
struct BridgeReading {
  std::optional<BridgeMessage> message;
  std::string error;
  explicit operator bool() const { return message.has_value(); }
  BridgeMessage* operator->() { return &*message; }
  BridgeMessage& operator*() { return *message; }
};
BridgeReading read_bridge_message(std::string_view text);

}  // namespace corvane::shell

// HTTPS GET for the updater over the program's HTTP client: HTTPS only,
// also across redirects, with an optional time limit for the whole request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::shell {

struct ResponseHead {
  long status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;
};

struct HttpsOptions {
  // Zero means no limit on the whole request; a transfer that stalls is
  // still ended by the low-speed rule below.
  std::chrono::milliseconds total_timeout{0};
  // Less than `low_speed_bytes_per_second` for `stall_limit` ends the transfer.
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds stall_limit{120};
  // Given the response head, the time the whole transfer may take from its
  // start (zero: no limit); lets a limit follow the announced size.
  std::function<std::chrono::milliseconds(const ResponseHead&)> time_limit_for;
  // A certificate file to trust instead of the system's store (the local
  // community service's test certificate); empty in release builds.
  std::string ca_file;
  std::string accept;
};

struct StreamHandlers {
  // Called once before the first chunk (or after the transfer when there is
  // no body); false stops the transfer.
  std::function<bool(const ResponseHead&)> on_head;
  // False stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// The error is the HTTP client's error text. A transfer stopped by a handler
// answers with the head it had, and `stopped` set.
struct StreamOutcome {
  ResponseHead head;
  bool stopped = false;
};
Result<StreamOutcome> https_stream(const std::string& url, const HttpsOptions& options, const StreamHandlers& handlers);

struct HttpsResponse {
  ResponseHead head;
  std::string body;
};
// Collects the body in memory, up to `max_body` bytes.
Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                std::size_t max_body = 4 * 1024 * 1024);

}  // namespace corvane::shell

// The pieces of a package download that are plain data: the request body,
// the failure text of an HTTP status, the progress payload and its pacing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/command_records.hpp"

namespace corvane::commands {

// "data=" followed by the compact package request JSON, keys in byte order,
// not percent-encoded.
std::string package_request_body(const DownloadPackageArgs& args);

// "Request failed with status: <code> <reason>".
std::string status_failure_text(long status);

// {"package":…,"progress":<bytes as a floating-point number>,"version":…|null}
Json progress_payload(const std::string& package, std::uint64_t bytes, const std::optional<std::string>& version);

// At most one progress event per 35 ms: an event is due once more than 34
// whole milliseconds have passed since the file was created or since the
// previous event.
class ProgressPacing {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressPacing(Clock::time_point start) : last_event_(start) {}
  bool due(Clock::time_point now) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_).count() > 34;
  }
  void event_sent(Clock::time_point now) { last_event_ = now; }

 private:
  Clock::time_point last_event_;
};

}  // namespace corvane::commands

/*
 * Streams one HTTPS response through the caller's handlers, and builds a size-limited GET into
 * memory on top of that. A Transfer on the stack of https_stream holds the state the client's
 * callbacks share: head lines supply the reason phrase, and the first body block triggers the head
 * handler before it reaches the chunk handler. A callback ends the running transfer by returning
 * false after setting a flag. Those flags are read before the client's own outcome, because they
 * tell a refusal or a passed time limit from a network failure.
 */
#include "shell/services/updater_http.hpp"

#include <optional>

#include "core/result.hpp"
#include "os/http_client.hpp"

namespace corvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  os::HttpTransfer client;
  const StreamHandlers* handlers = nullptr;
  const HttpsOptions* options = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  Clock::time_point started = Clock::now();
  std::chrono::milliseconds time_limit{0};
  // Stays empty until the head is known and yields a positive limit, so a tick before that lets
  // the transfer go on.
  std::optional<Clock::time_point> deadline;
  bool out_of_time = false;
};

bool deliver_head(Transfer& transfer) {
  if (transfer.head_delivered) return true;
  transfer.head_delivered = true;
  transfer.head.status = transfer.client.status();
  transfer.head.content_length = transfer.client.content_length();
  if (transfer.options->time_limit_for) {
    transfer.time_limit = transfer.options->time_limit_for(transfer.head);
    // The limit counts from the start of the transfer, not from the head: if the head takes 3
    // seconds and the limit is 10, the body has 7 left.
    if (transfer.time_limit.count() > 0) transfer.deadline = transfer.started + transfer.time_limit;
  }
  return !transfer.handlers->on_head || transfer.handlers->on_head(transfer.head);
}

// Called at least once a second while the transfer runs, also when nothing
// arrives: ends it once its time limit has passed.
bool within_time_limit(Transfer& transfer) {
  if (transfer.deadline && Clock::now() > *transfer.deadline) {
    transfer.out_of_time = true;
    return false;
  }
  return true;
}

// A status line starts each response, redirects included; keep the last reason phrase.
void take_head_line(Transfer& transfer, std::string_view line) {
  if (!line.starts_with("HTTP/")) return;
  auto first = line.find(' ');
  auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which leaves "Not Found". Without a
  // second space the reason is empty, which also clears one kept from an earlier redirect.
  std::string reason = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
  transfer.head.reason = reason;
}

bool take_body_block(Transfer& transfer, std::string_view block) {
  if (!deliver_head(transfer) || (transfer.handlers->on_chunk && !transfer.handlers->on_chunk(block))) {
    transfer.stopped = true;
    return false;
  }
  return true;
}

}  // namespace

Result<StreamOutcome> https_stream(const std::string& url, const HttpsOptions& options,
                                   const StreamHandlers& handlers) {
  Transfer transfer;
  transfer.handlers = &handlers;
  transfer.options = &options;

  os::HttpRequest request;
  request.url = url;
  if (!options.accept.empty()) request.headers.push_back("Accept: " + options.accept);
  request.ca_file = options.ca_file;
  request.total_timeout = options.total_timeout;
  request.low_speed_bytes_per_second = options.low_speed_bytes_per_second;
  request.low_speed_window = options.stall_limit;

  os::HttpHandlers client_handlers;
  client_handlers.on_head_line = [&](std::string_view line) {
    take_head_line(transfer, line);
    return true;
  };
  client_handlers.on_body = [&](std::string_view block) { return take_body_block(transfer, block); };
  if (options.time_limit_for) client_handlers.on_tick = [&] { return within_time_limit(transfer); };

  const os::HttpOutcome outcome = transfer.client.run(request, client_handlers);
  // The message rounds up to whole seconds, so a limit of 1500 ms reads as 2.
  if (transfer.out_of_time)
    return std::unexpected("the transfer did not end within its time limit of " +
                           std::to_string((transfer.time_limit.count() + 999) / 1000) + " seconds");
  if (transfer.stopped) return StreamOutcome{transfer.head, true};
  if (outcome.end == os::HttpEnd::not_started) return std::unexpected(std::string("the HTTP client could not start"));
  if (outcome.end != os::HttpEnd::complete) return std::unexpected(outcome.detail);
  // Without a body no block has delivered the head, so the head handler runs here and may still
  // refuse. After a body this just returns true.
  bool keep = deliver_head(transfer);
  return StreamOutcome{transfer.head, !keep};
}

// Any HTTP status counts as success here, so callers must check head.status themselves.
Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options, std::size_t max_body) {
  HttpsResponse response;
  bool too_large = false;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    // A body of exactly max_body bytes still fits; the chunk that would pass the limit is dropped
    // whole.
    if (response.body.size() + chunk.size() > max_body) {
      too_large = true;
      return false;
    }
    response.body.append(chunk);
    return true;
  };
  auto outcome = https_stream(url, options, handlers);
  if (!outcome) return std::unexpected(outcome.error());
  // https_stream answers a stop by a handler as a success, so without this check a cut-off body
  // would be returned as complete.
  if (too_large)
    return std::unexpected("the answer of " + url + " is larger than " + std::to_string(max_body) + " bytes");
  response.head = outcome->head;
  return response;
}

}  // namespace corvane::shell

#include "shell/services/updater_http.hpp"

#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "core/result.hpp"

namespace corvane::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  const StreamHandlers* handlers = nullptr;
  const HttpsOptions* options = nullptr;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  Clock::time_point started = Clock::now();
  std::chrono::milliseconds time_limit{0};
  std::optional<Clock::time_point> deadline;
  bool out_of_time = false;
};

bool deliver_head(Transfer& transfer) {
  if (transfer.head_delivered) return true;
  transfer.head_delivered = true;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) transfer.head.content_length = static_cast<std::uint64_t>(length);
  if (transfer.options->time_limit_for) {
    transfer.time_limit = transfer.options->time_limit_for(transfer.head);
    if (transfer.time_limit.count() > 0) transfer.deadline = transfer.started + transfer.time_limit;
  }
  return !transfer.handlers->on_head || transfer.handlers->on_head(transfer.head);
}

// Called at least once a second while the transfer runs, also when nothing
// arrives: ends it once its time limit has passed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.deadline && Clock::now() > *transfer.deadline) {
    transfer.out_of_time = true;
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line starts each response, redirects included; keep the last reason phrase.
  if (line.starts_with("HTTP/")) {
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string reason = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    transfer.head.reason = reason;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!deliver_head(transfer) ||
      (transfer.handlers->on_chunk && !transfer.handlers->on_chunk(std::string_view(data, size * count)))) {
    transfer.stopped = true;
    return 0;
  }
  return size * count;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<StreamOutcome> https_stream(const std::string& url, const HttpsOptions& options,
                                                       const StreamHandlers& handlers) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("the HTTP client could not start"));
  Transfer transfer;
  transfer.curl = curl;
  transfer.handlers = &handlers;
  transfer.options = &options;
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (options.total_timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (options.time_limit_for) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(curl);
  Result<StreamOutcome> outcome;
  if (transfer.out_of_time) {
    outcome = std::unexpected("the transfer did not end within its time limit of " +
                              std::to_string((transfer.time_limit.count() + 999) / 1000) + " seconds");
  } else if (transfer.stopped) {
    outcome = StreamOutcome{transfer.head, true};
  } else if (code != CURLE_OK) {
    outcome = std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  } else {
    bool keep = deliver_head(transfer);
    outcome = StreamOutcome{transfer.head, !keep};
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return outcome;
}

Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                                    std::size_t max_body) {
  HttpsResponse response;
  bool too_large = false;
  StreamHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    if (response.body.size() + chunk.size() > max_body) {
      too_large = true;
      return false;
    }
    response.body.append(chunk);
    return true;
  };
  auto outcome = https_stream(url, options, handlers);
  if (!outcome) return std::unexpected(outcome.error());
  if (too_large) return std::unexpected("the answer of " + url + " is larger than " + std::to_string(max_body) + " bytes");
  response.head = outcome->head;
  return response;
}

}  // namespace corvane::shell

/*
 * Performs HTTP requests with libcurl and passes each response to the caller's handlers as it
 * arrives. HttpTransfer::run sets up a fresh handle, blocks until the transfer ends and translates
 * the outcome into an HttpEnd. The C callbacks find the handlers through the State pointer; when a
 * handler returns false they set stopped, which lets run tell a requested stop from a failure. The
 * handle is kept after run, so status() and content_length() can be read then.
 */
#include "os/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace corvane::os {

// Worker threads may arrive here together; call_once lets one do curl's global setup while the
// others wait for it to finish.
void initialise_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Result<std::string> address_scheme(const std::string& address) {
  initialise_http_client();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // Flags of 0 let curl assume no default scheme, so an address such as "host/path" is refused
  // here.
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (parsed != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(parsed)));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::unexpected(std::string("the address has no scheme"));
  // curl allocated this string, so it is copied first and then released with curl_free.
  std::string text(scheme);
  curl_free(scheme);
  return text;
}

// handlers points at the argument given to run, so it may be used only while run is active.
struct HttpTransfer::State {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  bool stopped = false;
};

namespace {

// With redirects followed, this sees the head lines of every response on the way, not just the
// last. Returning 0 differs from the line's length, which makes curl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<HttpTransfer::State*>(user);
  const std::size_t length = size * count;
  if (state.handlers->on_head_line && !state.handlers->on_head_line(std::string_view(data, length))) {
    state.stopped = true;
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<HttpTransfer::State*>(user);
  const std::size_t length = size * count;
  if (state.handlers->on_body && !state.handlers->on_body(std::string_view(data, length))) {
    state.stopped = true;
    // curl may deliver an empty chunk, for which 0 would mean success; this value signals an error
    // for any length.
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// on_tick is called unchecked because run installs this callback only when it is set. curl calls
// it even while no data flows, so a stalled transfer can be stopped too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<HttpTransfer::State*>(user);
  if (!state.handlers->on_tick()) {
    state.stopped = true;
    return 1;
  }
  return 0;
}

// A transfer that starts on HTTPS stays there: a redirect to plain HTTP (or
// anything else) is not followed.
const char* redirect_protocols(const HttpRequest& request) {
  if (!request.allow_plain_http) return "https";
  auto scheme = address_scheme(request.url);
  // An address that does not parse gets the https-only list as well.
  return scheme && *scheme == "http" ? "http,https" : "https";
}

HttpEnd end_of(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpEnd::complete;
    case CURLE_OPERATION_TIMEDOUT: return HttpEnd::timed_out;
    case CURLE_TOO_MANY_REDIRECTS: return HttpEnd::too_many_redirects;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpEnd::protocol_refused;
    default: return HttpEnd::failed;
  }
}

}  // namespace

HttpTransfer::HttpTransfer() : state_(std::make_unique<State>()) {}

HttpTransfer::~HttpTransfer() {
  if (state_->curl) curl_easy_cleanup(state_->curl);
}

// Gives 0 before the first run, and also when no response arrived.
long HttpTransfer::status() const {
  long status = 0;
  if (state_->curl) curl_easy_getinfo(state_->curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> HttpTransfer::content_length() const {
  curl_off_t length = -1;
  if (state_->curl) curl_easy_getinfo(state_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // curl reports -1 for an unknown length, while 0 is a real length and is returned as such.
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

HttpOutcome HttpTransfer::run(const HttpRequest& request, const HttpHandlers& handlers) {
  initialise_http_client();
  // A new handle carries over no options, status or length from an earlier run.
  if (state_->curl) curl_easy_cleanup(state_->curl);
  state_->curl = curl_easy_init();
  state_->handlers = &handlers;
  state_->stopped = false;
  if (!state_->curl) return {HttpEnd::not_started, "cannot create an HTTP client"};
  CURL* curl = state_->curl;

  curl_slist* raw_headers = nullptr;
  for (const auto& line : request.headers) {
    // A failed append returns null but leaves the old list alive, so the result is held apart
    // until it is known to be good.
    curl_slist* appended = curl_slist_append(raw_headers, line.c_str());
    if (!appended) {
      curl_slist_free_all(raw_headers);
      return {HttpEnd::not_started, "out of memory"};
    }
    raw_headers = appended;
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (request.post_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps only this pointer, so the request's body must stay unchanged until the transfer
    // ends. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Leaves a content-encoded body as the server sent it.
  if (request.raw_body) curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Time-outs without signals: transfers run on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.tcp_keepalive) curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // A transfer that stays below this rate for the whole window ends as timed_out, even when no
  // total timeout is set.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_window.count()));
  // A proxy's answer to CONNECT is not a head of the server's.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.buffer_size > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, request.buffer_size);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    // Clearing the directory keeps curl from consulting its default one besides the given file.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, state_.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, state_.get());
  if (handlers.on_tick) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state_.get());
    // Progress callbacks are off by default, so on_progress would not run without this.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(curl);
  // The buffer and the header list die with this call; the handle keeps the
  // head's status and length for the caller.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // Checked before the code, since curl reports a stop by a callback as an error, which end_of
  // would turn into failed.
  if (state_->stopped) return {HttpEnd::stopped, ""};
  if (code == CURLE_OK) return {HttpEnd::complete, ""};
  // The buffer holds the more detailed message, but curl does not fill it for every error.
  return {end_of(code), error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code))};
}

}  // namespace corvane::os

// download_package: one POST with the package request, the answer streamed
// into the destination file as it arrives, progress reported as it goes.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/download_request.hpp"
#include "commands/download_settings.hpp"
#include "commands/package_commands.hpp"
#include "corvane/build_config.hpp"
#include "platform/error_texts.hpp"
#include "platform/system_error.hpp"

namespace corvane::commands {

namespace {

using platform::holds_nul;
using platform::system_error_text;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<CommandError> failure(std::string text) { return std::unexpected(std::move(text)); }

std::string builder_error(std::string_view detail) {
  return "Failed to send request: builder error: " + std::string(detail);
}

// Only absolute http and https addresses; anything else (file://, a bare
// path) would let a caller read local files through the download.
std::optional<std::string> check_address(const std::string& address) {
  if (holds_nul(address)) return builder_error("the address holds a NUL byte");
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (parsed != CURLUE_OK) return builder_error(curl_url_strerror(parsed));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return builder_error("the address has no scheme");
  std::string scheme_text(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    return builder_error("only http and https addresses are allowed, not " + scheme_text);
  return std::nullopt;
}

// A line break in the header value would start a header of its own.
std::optional<std::string> check_header_value(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return builder_error("the Authorization value holds a control character");
  return std::nullopt;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

class Transfer {
 public:
  Transfer(const AppHandle& app, const DownloadPackageArgs& args) : app_(app), args_(args) {}
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Steps after the status check: folders, then the file; the pacing clock
  // starts when the file exists.
  std::optional<std::string> prepare_destination() {
    const std::string& destination = args_.destination;
    if (holds_nul(destination)) return "Failed to create directory: " + std::string(platform::nul_in_path_text);
    std::filesystem::path parent = std::filesystem::path(destination).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) return "Failed to create directory: " + system_error_text(ec);
    }
    fd_ = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return "Failed to create file: " + platform::last_system_error_text();
    pacing_.emplace(ProgressPacing::Clock::now());
    return std::nullopt;
  }

  bool destination_ready() const { return fd_ >= 0; }

  // Returns the failure that ends the transfer, if any.
  std::optional<std::string> take_block(const char* data, std::size_t size) {
    if (auto error = write_all(data, size)) return error;
    written_ += size;
    auto now = ProgressPacing::Clock::now();
    if (pacing_->due(now)) {
      if (app_.emit) {
        auto sent = app_.emit("download-progress", progress_payload(args_.name, written_, args_.version));
        if (!sent) return sent.error();
      }
      pacing_->event_sent(ProgressPacing::Clock::now());
    }
    return std::nullopt;
  }

  std::optional<std::string> close_file() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return "Failed to write to file: " + platform::last_system_error_text();
    return std::nullopt;
  }

  // A failure of our own that made us stop the transfer.
  std::optional<std::string> stopped_because;

 private:
  std::optional<std::string> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t done = ::write(fd_, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        return "Failed to write to file: " + platform::last_system_error_text();
      }
      if (done == 0) return "Failed to write to file: " + std::string(platform::write_zero_text);
      data += done;
      size -= static_cast<std::size_t>(done);
    }
    return std::nullopt;
  }

  const AppHandle& app_;
  const DownloadPackageArgs& args_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::optional<ProgressPacing> pacing_;
};

struct CallbackContext {
  CURL* handle;
  Transfer* transfer;
};

// curl hands the body here block by block. The first block is where the
// status is known to be final (bodies of followed redirects never arrive).
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* context = static_cast<CallbackContext*>(user);
  Transfer& transfer = *context->transfer;
  std::size_t length = size * count;
  if (!transfer.destination_ready()) {
    long status = 0;
    curl_easy_getinfo(context->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
      transfer.stopped_because = status_failure_text(status);
      return CURL_WRITEFUNC_ERROR;
    }
    if (auto error = transfer.prepare_destination()) {
      transfer.stopped_because = std::move(error);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (length == 0) return 0;
  if (auto error = transfer.take_block(data, length)) {
    transfer.stopped_because = std::move(error);
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

std::string client_detail(CURLcode code, const char* buffer) {
  std::string detail = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
  while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\n')) detail.pop_back();
  return detail;
}

}  // namespace

DownloadSettings default_download_settings() {
  DownloadSettings settings;
  // Only the build that talks to the bundled local service may be told to
  // trust another certificate; a release build ignores the variable.
  if constexpr (build::local_service) {
    if (const char* file = std::getenv("CORVANE_TEST_CA_FILE"); file && *file) settings.trusted_ca_file = file;
  }
  return settings;
}

CommandResult<void> download_package(const AppHandle& app, const DownloadPackageArgs& args) {
  return download_package_with(app, args, default_download_settings());
}

CommandResult<void> download_package_with(const AppHandle& app, const DownloadPackageArgs& args,
                                          const DownloadSettings& settings) {
  initialise_curl_once();
  if (auto error = check_address(args.apiUrl)) return failure(*error);
  if (auto error = check_header_value(args.bearertoken)) return failure(*error);

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return failure(builder_error("cannot create an HTTP client"));
  CURL* curl = handle.get();

  // curl drops a header written "Name:" with nothing after it; "Name;" sends
  // it with an empty value.
  std::string authorization =
      args.bearertoken.empty() ? std::string("Authorization;") : "Authorization: " + args.bearertoken;
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  raw_headers = curl_slist_append(raw_headers, authorization.c_str());
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
  if (!headers) return failure(builder_error("out of memory"));

  const std::string body = package_request_body(args);
  Transfer transfer(app, args);
  CallbackContext context{curl, &transfer};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, args.apiUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  if (!settings.trusted_ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.trusted_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }

  CURLcode outcome = curl_easy_perform(curl);
  if (transfer.stopped_because) return failure(*transfer.stopped_because);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (outcome == CURLE_OK) {
    if (!transfer.destination_ready()) {
      // No body arrived, so the status was not looked at yet.
      if (!is_success(status)) return failure(status_failure_text(status));
      if (auto error = transfer.prepare_destination()) return failure(*error);
    }
    if (auto error = transfer.close_file()) return failure(*error);
    return {};
  }

  // A 2xx status means the final head arrived and the body broke off. The
  // folder and file come before the body, so they are made even then.
  if (is_success(status)) {
    if (!transfer.destination_ready())
      if (auto error = transfer.prepare_destination()) return failure(*error);
    return failure("error decoding response body: " + client_detail(outcome, error_buffer));
  }
  if (status >= 400) return failure(status_failure_text(status));
  const std::string which = outcome == CURLE_TOO_MANY_REDIRECTS ? "error following redirect" : "error sending request";
  return failure("Failed to send request: " + which + " for url (" + args.apiUrl +
                 "): " + client_detail(outcome, error_buffer));
}

}  // namespace corvane::commands

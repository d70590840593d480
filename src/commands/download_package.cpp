// download_package: one POST with the package request, the answer streamed
// into the destination file as it arrives, progress reported as it goes.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "commands/download_request.hpp"
#include "commands/download_settings.hpp"
#include "commands/package_commands.hpp"
#include "corvane/build_config.hpp"
#include "os/error_texts.hpp"
#include "os/http_client.hpp"
#include "os/private_folder.hpp"
#include "os/system_error.hpp"

namespace corvane::commands {

namespace {

using os::holds_nul;
using os::system_error_text;

std::unexpected<CommandError> failure(std::string text) { return std::unexpected(std::move(text)); }

std::string builder_error(std::string_view detail) {
  return "Failed to send request: builder error: " + std::string(detail);
}

// Only absolute http and https addresses; anything else (file://, a bare
// path) would let a caller read local files through the download.
std::optional<std::string> check_address(const std::string& address, std::string& scheme_out) {
  if (holds_nul(address)) return builder_error("the address holds a NUL byte");
  auto scheme = os::address_scheme(address);
  if (!scheme) return builder_error(scheme.error());
  const std::string& scheme_text = *scheme;
  if (scheme_text != "http" && scheme_text != "https")
    return builder_error("only http and https addresses are allowed, not " + scheme_text);
  scheme_out = scheme_text;
  return std::nullopt;
}

// A line break in the header value would start a header of its own.
std::optional<std::string> check_header_value(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return builder_error("the Authorization value holds a control character");
  return std::nullopt;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view header_value(std::string_view line, std::size_t name_length) {
  line.remove_prefix(name_length);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

class Transfer {
 public:
  Transfer(const AppHandle& app, const DownloadPackageArgs& args, const DownloadSettings& settings)
      : app_(app), args_(args), settings_(settings) {}
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Steps after the status check: folders, then the file; the pacing clock
  // starts when the file exists.
  std::optional<std::string> prepare_destination() {
    const std::string& destination = args_.destination;
    if (holds_nul(destination)) return "Failed to create directory: " + std::string(os::nul_in_path_text);
    std::filesystem::path parent = std::filesystem::path(destination).parent_path();
    if (!parent.empty()) {
      // The package cache holds packages that only the signed-in account may
      // fetch: the folders a download makes are the user's alone.
      if (auto made = os::make_missing_folders_private(parent); !made)
        return "Failed to create directory: " + made.error();
    }
    fd_ = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return "Failed to create file: " + os::last_system_error_text();
    pacing_.emplace(now());
    return std::nullopt;
  }

  bool destination_ready() const { return fd_ >= 0; }

  // Returns the failure that ends the transfer, if any.
  std::optional<std::string> take_block(const char* data, std::size_t size) {
    if (args_.expectedSize && size > *args_.expectedSize - written_) return grew_past_expected_size();
    if (auto error = write_all(data, size)) return error;
    written_ += size;
    if (pacing_->due(now())) {
      if (app_.emit) {
        auto sent = app_.emit("download-progress", progress_payload(args_.name, written_, args_.version));
        if (!sent) return sent.error();
      }
      pacing_->event_sent(now());
    }
    return std::nullopt;
  }

  std::optional<std::string> close_file() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
      return "Failed to write to file: " + os::last_system_error_text();
    return std::nullopt;
  }

  // The response head as it arrives, line by line (also the heads of
  // redirects that the client follows). Returns false to stop the transfer.
  bool take_head_line(std::string_view line, const os::HttpTransfer& client) {
    if (final_head_seen_) return true;  // trailers after the body
    if (line.starts_with("HTTP/")) {
      location_.reset();
      content_length_.reset();
    } else if (starts_with_name(line, "location:")) {
      location_ = std::string(header_value(line, 9));
    } else if (starts_with_name(line, "content-length:")) {
      std::string_view value = header_value(line, 15);
      std::uint64_t length = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc() && end == value.data() + value.size()) content_length_ = length;
    } else if (line == "\r\n" || line == "\n") {
      return head_complete(client.status());
    }
    return true;
  }

  // Closes and removes the file this transfer made, when it made one: a
  // transfer that was refused part way leaves no partial package behind.
  void remove_partial_file() {
    if (!destination_ready()) return;
    close_file();
    ::unlink(args_.destination.c_str());
  }

  // The client stopped on a redirect it may not follow: its target.
  const std::optional<std::string>& redirect_target() const { return location_; }
  bool final_head_seen() const { return final_head_seen_; }

  // A failure of our own that made us stop the transfer.
  std::optional<std::string> stopped_because;

 private:
  // The end of a head. A 2xx head is final: the file is created and the
  // progress clock starts now, not when the first block comes. A 3xx head
  // with a Location is followed by the client; any other head is final and
  // ends the call with its status, its body unread.
  bool head_complete(long status) {
    if (status < 200) return true;  // an interim 1xx head
    if (is_success(status)) {
      final_head_seen_ = true;
      if (args_.expectedSize && content_length_ && *content_length_ > *args_.expectedSize) {
        stopped_because = "Download refused: the server announced " + std::to_string(*content_length_) + " bytes for " +
                          args_.name + ", more than its expected size of " + std::to_string(*args_.expectedSize) +
                          " bytes";
        return false;
      }
      if (auto error = prepare_destination()) {
        stopped_because = std::move(error);
        return false;
      }
      return true;
    }
    if (status >= 300 && status <= 399 && status != 304 && location_) return true;
    final_head_seen_ = true;
    stopped_because = status_failure_text(status);
    return false;
  }

  // Stops before the block that would pass the announced size, and removes
  // the partial file: it can never be the package.
  std::string grew_past_expected_size() {
    remove_partial_file();
    return "Download stopped: " + args_.name + " grew past its expected size of " +
           std::to_string(*args_.expectedSize) + " bytes; the partial file was removed";
  }

  ProgressPacing::Clock::time_point now() const {
    return settings_.clock ? settings_.clock() : ProgressPacing::Clock::now();
  }

  std::optional<std::string> write_all(const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t done = ::write(fd_, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        return "Failed to write to file: " + os::last_system_error_text();
      }
      if (done == 0) return "Failed to write to file: " + std::string(os::write_zero_text);
      data += done;
      size -= static_cast<std::size_t>(done);
    }
    return std::nullopt;
  }

  const AppHandle& app_;
  const DownloadPackageArgs& args_;
  const DownloadSettings& settings_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::optional<ProgressPacing> pacing_;
  bool final_head_seen_ = false;
  std::optional<std::string> location_;
  std::optional<std::uint64_t> content_length_;
};

// The client hands the body here block by block, always after its final head.
bool take_body_block(Transfer& transfer, const os::HttpTransfer& client, std::string_view block) {
  if (!transfer.destination_ready()) {
    // Not reached with a head seen above; kept so that no body is ever
    // written without its status checked.
    long status = client.status();
    if (!is_success(status)) {
      transfer.stopped_because = status_failure_text(status);
      return false;
    }
    if (auto error = transfer.prepare_destination()) {
      transfer.stopped_because = std::move(error);
      return false;
    }
  }
  if (block.empty()) return true;
  if (auto error = transfer.take_block(block.data(), block.size())) {
    transfer.stopped_because = std::move(error);
    return false;
  }
  return true;
}

std::string client_detail(std::string detail) {
  while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\n')) detail.pop_back();
  return detail;
}

// One POST of the package request; `body` must outlive the transfer.
os::HttpRequest package_request(const DownloadPackageArgs& args, const std::string& body,
                                const DownloadSettings& settings) {
  os::HttpRequest request;
  request.url = args.apiUrl;
  request.allow_plain_http = true;
  // The client drops a header written "Name:" with nothing after it; "Name;"
  // sends it with an empty value.
  request.headers = {"Content-Type: application/x-www-form-urlencoded",
                     args.bearertoken.empty() ? std::string("Authorization;") : "Authorization: " + args.bearertoken,
                     "Expect:"};
  request.post_body = body;
  request.ca_file = settings.trusted_ca_file;
  request.low_speed_bytes_per_second = settings.low_speed.bytes_per_second;
  request.low_speed_window = settings.low_speed.window;
  request.raw_body = true;
  request.tcp_keepalive = true;
  request.buffer_size = 256L * 1024L;
  return request;
}

os::HttpHandlers transfer_handlers(Transfer& transfer, const os::HttpTransfer& client) {
  os::HttpHandlers handlers;
  handlers.on_head_line = [&transfer, &client](std::string_view line) { return transfer.take_head_line(line, client); };
  handlers.on_body = [&transfer, &client](std::string_view block) { return take_body_block(transfer, client, block); };
  return handlers;
}

// The client ended without a failure: the file is complete.
CommandResult<void> finish_file(Transfer& transfer, long status) {
  if (!transfer.destination_ready()) {
    // No head was taken as final (a 3xx the client did not follow).
    if (!is_success(status)) return failure(status_failure_text(status));
    if (auto error = transfer.prepare_destination()) return failure(*error);
  }
  if (auto error = transfer.close_file()) return failure(*error);
  return {};
}

// The text of a transfer that the client ended with a failure.
std::string transfer_failure_text(const os::HttpOutcome& outcome, const Transfer& transfer, const std::string& url,
                                  bool secure) {
  const std::string detail = client_detail(outcome.detail);
  const std::string for_url = " for url (" + url + "): ";
  // A 2xx head arrived (the file was made then) and the body broke off,
  // also when it came too slowly for too long.
  if (transfer.final_head_seen()) return "error decoding response body: " + detail;
  // Too slow for too long before the head: a request that could not be completed.
  if (outcome.end == os::HttpEnd::timed_out) return "Failed to send request: error sending request" + for_url + detail;
  if (outcome.end == os::HttpEnd::too_many_redirects)
    return "Failed to send request: error following redirect" + for_url + detail;
  if (outcome.end == os::HttpEnd::protocol_refused && secure && transfer.redirect_target())
    return "Failed to send request: error following redirect" + for_url +
           "a redirect that leaves HTTPS is not followed (to " + *transfer.redirect_target() + ")";
  return "Failed to send request: error sending request" + for_url + detail;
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
  std::string scheme;
  if (auto error = check_address(args.apiUrl, scheme)) return failure(*error);
  if (auto error = check_header_value(args.bearertoken)) return failure(*error);

  const std::string body = package_request_body(args);
  Transfer transfer(app, args, settings);
  os::HttpTransfer client;
  const os::HttpOutcome outcome =
      client.run(package_request(args, body, settings), transfer_handlers(transfer, client));
  if (transfer.stopped_because) return failure(*transfer.stopped_because);
  if (outcome.end == os::HttpEnd::not_started) return failure(builder_error(outcome.detail));
  if (outcome.end == os::HttpEnd::complete) return finish_file(transfer, client.status());
  std::string text = transfer_failure_text(outcome, transfer, args.apiUrl, scheme == "https");
  // Given up as too slow after the body had begun: refused like a package
  // that grows past its size, its partial file removed.
  if (outcome.end == os::HttpEnd::timed_out && transfer.destination_ready()) {
    transfer.remove_partial_file();
    text += "; the partial file was removed";
  }
  return failure(std::move(text));
}

}  // namespace corvane::commands

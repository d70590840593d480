// The program's one HTTP client, over libcurl: the package downloads and the
// launcher's own updater share its set-up, the certificates it trusts, its
// redirect and speed rules and the way it reports how a transfer ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::os {

// Sets up libcurl for the whole process, once; safe from any thread. Every
// transfer calls it; the program's start calls it before it starts threads.
void initialise_http_client();

// The scheme of an absolute address ("https"), or the client's reason why it
// cannot read the address.
Result<std::string> address_scheme(const std::string& address);

struct HttpRequest {
  std::string url;
  // HTTPS only, for the address and every redirect, unless plain HTTP is
  // allowed; even then a transfer begun on HTTPS follows no redirect to
  // plain HTTP.
  bool allow_plain_http = false;
  // Header lines as sent ("Name: value"); "Name:" removes one the client
  // would send, "Name;" sends it empty.
  std::vector<std::string> headers;
  // A POST with this body when set (it must outlive the transfer), else a GET.
  std::optional<std::string_view> post_body;
  // A PEM file of certificates trusted in place of the system's: neither
  // the system's bundle nor its certificate folder is consulted then.
  std::string ca_file;
  // Zero: no limit on the whole transfer.
  std::chrono::milliseconds total_timeout{0};
  // Fewer than `low_speed_bytes_per_second` for `low_speed_window` on end
  // ends the transfer as timed out.
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_window{120};
  // The body as the server sends it, with no content decoding.
  bool raw_body = false;
  bool tcp_keepalive = false;
  // Bytes the client takes per read; zero keeps the client's own size.
  long buffer_size = 0;
};

// Each returns false to stop the transfer.
struct HttpHandlers {
  // Each line of each response head as it arrives, the heads of redirects
  // that are followed included; "\r\n" ends a head.
  std::function<bool(std::string_view line)> on_head_line;
  // The body, block by block, after its final head.
  std::function<bool(std::string_view block)> on_body;
  // At least once a second while the transfer runs, also when nothing arrives.
  std::function<bool()> on_tick;
};

enum class HttpEnd {
  complete,
  stopped,             // a handler returned false
  not_started,         // the client could not be set up
  timed_out,           // the total time or the low-speed rule
  too_many_redirects,  // more than ten
  protocol_refused,    // an address or a redirect outside the allowed schemes
  failed,              // anything else: connection, TLS, a broken body
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::complete;
  // The client's text for the failure, as it gives it; empty when complete
  // or stopped.
  std::string detail;
};

// One transfer. The status and length of the latest head can be asked from
// the handlers while it runs, and after it.
class HttpTransfer {
 public:
  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  HttpOutcome run(const HttpRequest& request, const HttpHandlers& handlers);

  // The status of the latest head received; 0 before one.
  long status() const;
  // The length the final head announced, when it did.
  std::optional<std::uint64_t> content_length() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace corvane::os

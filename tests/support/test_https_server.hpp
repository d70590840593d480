// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It speaks TLS
// with a certificate made when it starts (its PEM file is ca_file(), to be
// trusted by the test only), records every request, and lets the test script
// each answer byte by byte: heads, bodies in timed pieces, stalls, and
// connections cut off part way. One request per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace corvane::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // in the order sent, names as sent
  std::string body;

  // The value of the first header with this name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

class Connection;

// What a handler uses to answer. Every send returns false once the peer is gone.
class ResponseWriter {
 public:
  explicit ResponseWriter(Connection& connection) : connection_(connection) {}
  bool send(std::string_view bytes);
  // Status line and headers; a Content-Length header is added when given.
  bool send_head(int status, std::string_view reason, const HeaderList& headers = {},
                 std::optional<std::uint64_t> content_length = std::nullopt);
  // A complete answer with a Content-Length body.
  bool respond(int status, std::string_view reason, std::string_view body, const HeaderList& headers = {});
  // Cuts the connection without a TLS close or the rest of the body.
  void cut_off();
  // Blocks until the server is being stopped (a stalled answer).
  void stall_until_stopped();
  // Sleeps, but returns early (false) when the server is being stopped.
  bool pause(std::chrono::milliseconds duration);

 private:
  Connection& connection_;
};

using RequestHandler = std::function<void(const RecordedRequest&, ResponseWriter&)>;

class TestHttpsServer {
 public:
  struct Options {
    bool tls = true;
  };
  explicit TestHttpsServer(RequestHandler handler);
  TestHttpsServer(RequestHandler handler, Options options);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" + path (or http:// without TLS).
  std::string url(std::string_view path = "/") const;
  // PEM file holding the server's certificate.
  const std::string& ca_file() const { return ca_file_; }
  std::vector<RecordedRequest> requests() const;

  // Internal, for connections.
  struct Shared;

 private:
  void accept_loop();

  TempDir folder_;
  std::string ca_file_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then closed).
std::uint16_t unused_loopback_port();

}  // namespace corvane::test

/*
 * Accepts connections on one thread and serves each on a thread of its own: TLS handshake if
 * wanted, one request read and recorded, the handler called, then an orderly close. State that the
 * server and its connection threads both need lives in a reference-counted `Shared` under one
 * mutex. Stopping sets a flag there and wakes handlers that stall or pause, then joins the
 * acceptor before the connection threads, so that no new connection can slip in behind it.
 */
#include "support/test_https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/test_certificate.hpp"

namespace corvane::test {

// `handler` and `tls` are set before the acceptor starts and only read afterwards, so they need no
// lock. The mutex guards `stopping`, `requests` and `connections`. Several connections may be in
// `handler` at once, so state it captures needs its own synchronisation.
struct TestHttpsServer::Shared {
  RequestHandler handler;
  SSL_CTX* tls = nullptr;
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::list<std::thread> connections;

  ~Shared() {
    if (tls) SSL_CTX_free(tls);
  }
};

// Owns the socket and its TLS session, and hides from callers whether the bytes are encrypted. It
// is used by its connection's thread alone; only `wait_stop` touches state shared with other
// threads.
class Connection {
 public:
  Connection(int fd, std::shared_ptr<TestHttpsServer::Shared> shared) : fd_(fd), shared_(std::move(shared)) {}
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool start() {
    if (!shared_->tls) return true;
    ssl_ = SSL_new(shared_->tls);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  // The end of the stream and an error both give -1, so a positive result is the only sign of
  // data.
  long read_some(char* buffer, std::size_t size) {
    if (ssl_) {
      int got = SSL_read(ssl_, buffer, static_cast<int>(size));
      return got > 0 ? got : -1;
    }
    ssize_t got = ::recv(fd_, buffer, size, 0);
    return got > 0 ? got : -1;
  }

  // Repeats until all bytes are out, since one call may take only part of them. An empty text
  // succeeds unless the connection was cut.
  bool write_all(std::string_view bytes) {
    if (cut_) return false;
    while (!bytes.empty()) {
      long sent;
      if (ssl_) {
        // SSL_write takes an int length, so a piece is limited to 1 GiB: 2.5 GiB would go out in
        // at least three calls.
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        sent = SSL_write(ssl_, bytes.data(), chunk);
      } else {
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The flag makes later writes fail and turns `finish` into a no-op, so no orderly close follows.
  // The descriptor stays open until the destructor, and closing it there with a linger time of
  // zero sends the reset.
  void cut_off() {
    if (cut_) return;
    cut_ = true;
    // A reset, without TLS close_notify: the client sees the body break off.
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::shutdown(fd_, SHUT_RDWR);
  }

  // Closes the sending side only: the client sees the end of the answer, while this side can still
  // read until the client hangs up.
  void finish() {
    if (cut_) return;
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

  // True means the server is stopping, false that the time ran out first. The predicate also
  // catches a stop signalled before the wait began, which would otherwise be missed.
  bool wait_stop(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(shared_->mutex);
    auto stopped = [&] { return shared_->stopping; };
    if (!limit) {
      shared_->stop_signal.wait(lock, stopped);
      return true;
    }
    return shared_->stop_signal.wait_for(lock, *limit, stopped);
  }

  std::optional<RecordedRequest> read_request();
  TestHttpsServer::Shared& shared() { return *shared_; }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool cut_ = false;
  std::shared_ptr<TestHttpsServer::Shared> shared_;
};

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Body of a connection's thread. A failed handshake or an incomplete request ends it without a
// record and without calling the handler.
void handle_connection(int fd, std::shared_ptr<TestHttpsServer::Shared> shared) {
  Connection connection(fd, shared);
  if (!connection.start()) return;
  auto request = connection.read_request();
  if (!request) return;
  {
    // Recorded before the handler runs, so a test can see the request while its answer is still
    // stalled. The lock ends here, because a handler may block for long.
    std::lock_guard lock(shared->mutex);
    shared->requests.push_back(*request);
  }
  ResponseWriter writer(connection);
  shared->handler(*request, writer);
  connection.finish();
  // Let the client read to the end before the socket closes.
  char sink[256];
  while (connection.read_some(sink, sizeof sink) > 0) {
  }
}

}  // namespace

// Reads up to the blank line that ends the head, splits it into request line and headers, then
// completes the body. Gives nothing if the peer leaves early or the head grows past 1 MiB without
// ending.
std::optional<RecordedRequest> Connection::read_request() {
  std::string data;
  char buffer[16384];
  std::size_t head_end;
  // Searches the whole text again after each read, because the four end bytes may be split between
  // two reads.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > (1 << 20)) return std::nullopt;
    long got = read_some(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
    // Not HTTP (a TLS hello sent to the plain server): hang up at once.
    if (!std::isupper(static_cast<unsigned char>(data.front()))) return std::nullopt;
  }
  RecordedRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_blank = request_line.find(' ');
  // In "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target starts at 4 and has 6 - 3 - 1 =
  // 2 characters.
  std::size_t second_blank = request_line.find(' ', first_blank + 1);
  request.method = std::string(request_line.substr(0, first_blank));
  request.target = std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
  // A head without header lines has no line break; the position then starts at the end and the
  // loop is skipped.
  std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    std::size_t next = head.find("\r\n", position);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(position, next - position);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    position = next + 2;
  }
  // The last read may have gone past the head. With Content-Length 10 and 4 body bytes already
  // here, the loop below waits for 6 more.
  request.body = data.substr(head_end + 4);
  std::size_t length = 0;
  if (auto value = request.header("Content-Length")) length = std::stoul(*value);
  while (request.body.size() < length) {
    long got = read_some(buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return std::nullopt;
}

bool ResponseWriter::send(std::string_view bytes) { return connection_.write_all(bytes); }

// Without `content_length` and without a framing header from the caller, the client finds the end
// of the body by the close of the connection.
bool ResponseWriter::send_head(int status, std::string_view reason, const HeaderList& headers,
                               std::optional<std::uint64_t> content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (content_length) head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return send(head);
}

bool ResponseWriter::respond(int status, std::string_view reason, std::string_view body, const HeaderList& headers) {
  return send_head(status, reason, headers, body.size()) && send(body);
}

void ResponseWriter::cut_off() { connection_.cut_off(); }
void ResponseWriter::stall_until_stopped() { connection_.wait_stop(std::nullopt); }
// Inverted: `wait_stop` reports a stop, whereas this reports that the handler may go on.
bool ResponseWriter::pause(std::chrono::milliseconds duration) { return !connection_.wait_stop(duration); }

TestHttpsServer::TestHttpsServer(RequestHandler handler) : TestHttpsServer(std::move(handler), Options{}) {}

// SIGPIPE is ignored for the whole process: SSL_write has no counterpart to MSG_NOSIGNAL, and
// writing to a client that has gone would otherwise end the test program.
TestHttpsServer::TestHttpsServer(RequestHandler handler, Options options) : shared_(std::make_shared<Shared>()) {
  ::signal(SIGPIPE, SIG_IGN);
  shared_->handler = std::move(handler);
  if (options.tls) {
    TestCertificate certificate = make_test_certificate();
    ca_file_ = folder_.at("test-ca.pem");
    write_file(ca_file_, certificate.certificate_pem);
    shared_->tls = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(certificate.certificate_pem.data(), -1);
    BIO* key_bio = BIO_new_mem_buf(certificate.private_key_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    // The context takes references of its own, so the local certificate and key are freed whether
    // or not this succeeded.
    bool ok = cert && key && SSL_CTX_use_certificate(shared_->tls, cert) == 1 &&
              SSL_CTX_use_PrivateKey(shared_->tls, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) throw std::runtime_error("test server: cannot load its certificate");
  }

  // Port 0 in `address` lets the kernel choose a free port, which getsockname then reads back.
  // Listening starts before the constructor returns, so a client can connect at once.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // Started last, as the loop uses the listening socket and shared state set up above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The flag is set before the waiting handlers are woken, and shutting the listening socket down
// makes the blocked accept return. The descriptor is closed only after the acceptor has ended, so
// its number cannot be reused under it.
TestHttpsServer::~TestHttpsServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->stop_signal.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // The threads are moved out and joined without the lock, because a handler waking from
  // `wait_stop` needs that mutex to finish; joining while holding it would deadlock.
  std::list<std::thread> connections;
  {
    std::lock_guard lock(shared_->mutex);
    connections.swap(shared_->connections);
  }
  for (auto& thread : connections) thread.join();
}

void TestHttpsServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal or a client that left before being accepted is no reason to stop; other errors,
      // including the one caused by the destructor's shutdown, end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Held from the check to the insertion, so a thread is never added once `stopping` is set.
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The thread gets its own reference to the shared state. Finished threads stay in the list
    // until the destructor joins them.
    shared_->connections.emplace_back(handle_connection, fd, shared_);
  }
}

std::string TestHttpsServer::url(std::string_view path) const {
  return std::string(shared_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy made under the lock, since connection threads may append meanwhile.
std::vector<RecordedRequest> TestHttpsServer::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

// The port is not reserved after the close, so the result holds only until some program binds it.
std::uint16_t unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  if (!found) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

}  // namespace corvane::test

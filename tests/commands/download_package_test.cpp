/*
 * Runs package downloads against local HTTPS servers and checks the request sent, the file left on
 * disk, the error text and the progress events. Each server gets a handler that scripts its
 * answer, including redirects, stalls and broken connections; the fixture supplies a temporary
 * folder, an event-recording application handle and settings that trust the server's certificate.
 * The steps show in what each failure leaves behind: errors before a successful head leave the
 * disk alone, while later ones meet a file already created or truncated. Event pacing is checked
 * both through downloads and directly, with made-up times.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/download_request.hpp"
#include "commands/download_settings.hpp"
#include "commands/package_commands.hpp"
#include "support/scoped_env.hpp"
#include "support/system_certificates.hpp"
#include "support/test_certificate.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace corvane::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RecordedRequest;
using test::ResponseWriter;
using test::TempDir;
using test::TestHttpsServer;

// The time is taken when the event arrives, so the spacing tests measure the gaps that a receiver
// sees.
struct Event {
  Clock::time_point at;
  Json payload;
};

// An application handle whose events are recorded with the time they came.
class RecordingApp {
 public:
  // The callback holds a pointer to this object, so the object must stay in place and outlive
  // every download that uses its handle. The lock is needed because two downloads may report from
  // two threads at once. An event under another name is answered with an error, which ends the
  // download and so fails the test that started it.
  RecordingApp() {
    handle.emit = [this](std::string_view name, const Json& payload) -> CommandResult<void> {
      std::lock_guard lock(mutex_);
      if (name != "download-progress") return std::unexpected(CommandError("unexpected event"));
      events_.push_back({Clock::now(), payload});
      return {};
    };
  }
  // Returns a copy made under the lock, so a test can walk through the events without holding it.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  AppHandle handle;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Proxies from the environment must not take the loopback traffic elsewhere.
class DownloadTest : public ::testing::Test {
 protected:
  test::ScopedEnv no_proxy_[6] = {{"http_proxy", std::nullopt}, {"https_proxy", std::nullopt},
                                  {"all_proxy", std::nullopt},  {"HTTPS_PROXY", std::nullopt},
                                  {"ALL_PROXY", std::nullopt},  {"no_proxy", std::nullopt}};
  TempDir dir_;
  RecordingApp app_;

  // Gives a complete request without subcategory, version or expected size; tests change single
  // fields afterwards. The address belongs to the given server, so a test that needs another path
  // has to replace apiUrl.
  DownloadPackageArgs args_for(const TestHttpsServer& server, std::string destination) {
    DownloadPackageArgs args;
    args.apiUrl = server.url("/launcher/1/get-package");
    args.name = "pkg.zip";
    args.category = "games";
    args.bearertoken = "Bearer token";
    args.destination = std::move(destination);
    return args;
  }
  // Sets nothing but the certificate file, so time limits and the progress clock keep their
  // defaults unless a test changes them.
  static DownloadSettings trusting(const TestHttpsServer& server) {
    DownloadSettings settings;
    settings.trusted_ca_file = server.ca_file();
    return settings;
  }
};

// The i / 251 term breaks the period of 256 that i * 7 alone would have. Byte 0 is 0 and byte 4096
// is 16, where both would be 0 without it, so swapped, lost or repeated blocks show up in a
// comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

TEST_F(DownloadTest, SendsTheRequestInItsExactForm) {
  const std::string payload = pattern_bytes(3000);
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", payload); });
  struct Case {
    std::optional<std::string> subcategory, version;
    std::string name, token;
    std::string body;
  } const cases[] = {
      {std::nullopt, std::nullopt, "pkg.zip", "Bearer abc", R"(data={"category":"games","name":"pkg.zip"})"},
      {"ra2", "1.2.3", "pkg.zip", "Bearer abc",
       R"(data={"category":"games","name":"pkg.zip","subcategory":"ra2","version":"1.2.3"})"},
      {"", "", "pkg.zip", "", R"(data={"category":"games","name":"pkg.zip","subcategory":"","version":""})"},
      {std::nullopt, "a&b=c+d%20", "ü \"q\" \\ \x01.zip", "Bearer x",
       "data={\"category\":\"games\",\"name\":\"ü \\\"q\\\" \\\\ \\u0001.zip\",\"version\":\"a&b=c+d%20\"}"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so a file left by an earlier case cannot pass for this
    // one's result.
    auto args = args_for(server, dir_.at("out/" + std::to_string(index++) + "/file"));
    args.subcategory = c.subcategory;
    args.version = c.version;
    args.name = c.name;
    args.bearertoken = c.token;
    auto result = download_package_with(app_.handle, args, trusting(server));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_file(args.destination), payload);

    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/launcher/1/get-package");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Authorization"), c.token);  // present even when empty
    // The length counts bytes, not characters; the "ü" in the last case takes two.
    EXPECT_EQ(request.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(request.header("Accept"), "*/*");
    // An empty optional means the header was not sent at all, unlike the empty Authorization value
    // above.
    EXPECT_EQ(request.header("User-Agent"), std::nullopt);
    EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
  }
}

TEST_F(DownloadTest, StatusOutsideSuccessTouchesNothingOnDisk) {
  test::write_file(dir_.path() / "existing", "old content");
  // The error text carries the standard phrase for the code and not the one the server sent: 404
  // comes with "Nope" but is reported as "Not Found". 599 has no standard phrase and gets a
  // placeholder.
  struct Case {
    int status;
    std::string reason_sent, body, destination, error;
  } const cases[] = {
      {304, "Not Modified", "", dir_.at("new/folder/file"), "Request failed with status: 304 Not Modified"},
      {404, "Nope", "missing", dir_.at("existing"), "Request failed with status: 404 Not Found"},
      {500, "Oops", "", dir_.at("new/file"), "Request failed with status: 500 Internal Server Error"},
      {599, "Whatever", "x", dir_.at("existing"), "Request failed with status: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
      // A 304 answer has no body by the rules of HTTP, so only its head is sent.
      if (c.status == 304)
        out.send_head(c.status, c.reason_sent);
      else
        out.respond(c.status, c.reason_sent, c.body);
    });
    auto result = download_package_with(app_.handle, args_for(server, c.destination), trusting(server));
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.error);
  }
  // Looking at the topmost new folder covers both destinations below it, new/folder/file and
  // new/file.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "new"));
  EXPECT_EQ(test::read_file(dir_.path() / "existing"), "old content");
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(DownloadTest, ConnectionAndTlsFailuresAreSendErrors) {
  TestHttpsServer untrusted([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "never"); });
  TestHttpsServer plain([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "never"); },
                        TestHttpsServer::Options{.tls = false});
  // The three addresses fail at different stages: nothing listens on this port, so the connection
  // is refused; the plain server cannot answer a TLS handshake; and the untrusted one shows a
  // certificate that the client rejects.
  const std::string refused = "https://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/p";
  const std::string plain_as_tls = "https://127.0.0.1:" + std::to_string(plain.port()) + "/p";
  // The client trusts another test certificate, not the one the server shows.
  TestHttpsServer other([](const RecordedRequest&, ResponseWriter&) {});
  const DownloadSettings other_trust = trusting(other);

  for (const std::string& url : {refused, untrusted.url("/p"), plain_as_tls}) {
    DownloadPackageArgs args = args_for(untrusted, dir_.at("sub/file"));
    args.apiUrl = url;
    auto result = download_package_with(app_.handle, args, other_trust);
    ASSERT_FALSE(result) << url;
    EXPECT_TRUE(result.error().starts_with("Failed to send request: error sending request for url (" + url + "): "))
        << result.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "sub"));
  // The certificate is checked during the handshake, so the request with its bearer token never
  // left the client.
  EXPECT_TRUE(untrusted.requests().empty());
}

// A certificate file of its own is all a download trusts: the system's
// certificate folder, which here knows the server, is not asked as well.
TEST_F(DownloadTest, ACertificateFileOfItsOwnReplacesTheSystemsTrust) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "package"); });
  test::write_file(dir_.at("other.pem"), test::make_test_certificate("corvane other test").certificate_pem);
  DownloadSettings other_trust;
  other_trust.trusted_ca_file = dir_.at("other.pem");
  // Both cases run with the server's certificate in the system's folder. The first shows that this
  // folder works when no file is set; without that, the failure of the second would prove nothing.
  struct Case {
    DownloadSettings settings;
    bool reaches_server;
  } const cases[] = {{DownloadSettings{}, true}, {other_trust, false}};
  for (const auto& c : cases) {
    const auto args = args_for(server, dir_.at("file"));
    // The optional tells "the callback did not run" apart from a download that succeeded or
    // failed, since a CommandResult on its own would start out as a success.
    std::optional<CommandResult<void>> result;
    const std::string refusal = test::with_system_certificates({server.ca_file()}, [&] {
      result = download_package_with(app_.handle, args, c.settings);
    });
    if (!refusal.empty()) GTEST_SKIP() << "needs a mount namespace: " << refusal;
    ASSERT_TRUE(result);
    if (c.reaches_server) {
      ASSERT_TRUE(*result) << result->error();
      EXPECT_EQ(test::read_file(args.destination), "package");
      // The second case uses the same destination and expects no file there, so this one must not
      // leave its own.
      std::filesystem::remove(args.destination);
    } else {
      ASSERT_FALSE(*result);
      EXPECT_TRUE(result->error().starts_with("Failed to send request: error sending request for url (" + args.apiUrl +
                                              "): SSL certificate problem"))
          << result->error();
      EXPECT_FALSE(std::filesystem::exists(args.destination));
    }
  }
  // One request for two cases: the second ended in the handshake.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, RefusesBadAddressesAndHeaderValuesBeforeSending) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "x"); });
  // The addresses cover text that is no URL, one without scheme and host, and schemes other than
  // HTTP. A line break in the token would end the Authorization line and start a header of its
  // own, as X-Injected would. The strings with a NUL carry explicit lengths, 9 for "Bearer ", the
  // NUL and "a", because a literal would be cut at the NUL.
  struct Case {
    std::string url, token;
  } const cases[] = {
      {"not a url", "Bearer a"},
      {"/relative/path", "Bearer a"},
      {"file:///etc/passwd", "Bearer a"},
      {"ftp://127.0.0.1/x", "Bearer a"},
      {server.url("/p"), "Bearer a\r\nX-Injected: yes"},
      {server.url("/p"), "Bearer a\nb"},
      {server.url("/p"), std::string("Bearer \0a", 9)},
      {server.url("/p") + std::string("\0x", 2), "Bearer a"},
  };
  for (const auto& c : cases) {
    auto args = args_for(server, dir_.at("out/file"));
    args.apiUrl = c.url;
    args.bearertoken = c.token;
    auto result = download_package_with(app_.handle, args, trusting(server));
    ASSERT_FALSE(result) << c.url;
    EXPECT_TRUE(result.error().starts_with("Failed to send request: builder error")) << result.error();
  }
  // All cases share this server, so one check at the end shows that none of them, not even those
  // with its valid address, sent anything.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "out"));
}

TEST_F(DownloadTest, FollowsRedirectsUpToTen) {
  // /hop/N answers with a redirect to /hop/N-1; /hop/0 with the file.
  TestHttpsServer server([](const RecordedRequest& request, ResponseWriter& out) {
    // The number after the last slash is the count of redirects still to come: /hop/10 leads
    // through ten of them to /hop/0, which makes eleven requests in all.
    int hops = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (hops == 0)
      out.respond(200, "OK", "arrived");
    else
      out.send_head(307, "Temporary Redirect", {{"Location", "/hop/" + std::to_string(hops - 1)}}, 0);
  });
  auto ten = args_for(server, dir_.at("ten"));
  ten.apiUrl = server.url("/hop/10");
  ASSERT_TRUE(download_package_with(app_.handle, ten, trusting(server)));
  EXPECT_EQ(test::read_file(ten.destination), "arrived");
  // 307 keeps the method and the body on every hop.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"(data={"category":"games","name":"pkg.zip"})");
  }

  // One redirect more than allowed. The error names the address first asked for, not the hop at
  // which the client stopped, and the file is not made because no final answer came.
  auto eleven = args_for(server, dir_.at("eleven"));
  eleven.apiUrl = server.url("/hop/11");
  auto result = download_package_with(app_.handle, eleven, trusting(server));
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("Failed to send request: error following redirect for url (" + eleven.apiUrl + "): "))
      << result.error();
  EXPECT_FALSE(std::filesystem::exists(eleven.destination));
}

TEST_F(DownloadTest, CreatesFoldersAndAnEmptyFileForAnEmptyBody) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", ""); });
  // None of the three folders exists yet. The file is made even though no block arrives to be
  // written, and without a block there is no progress event either.
  auto args = args_for(server, dir_.at("a/b/c/manifest.xml"));
  ASSERT_TRUE(download_package_with(app_.handle, args, trusting(server)));
  EXPECT_TRUE(std::filesystem::is_regular_file(args.destination));
  EXPECT_EQ(std::filesystem::file_size(args.destination), 0u);
  EXPECT_TRUE(app_.events().empty());
}

// Packages of an account-only game land in the package cache: the folders a
// download makes are the user's alone under a user-private-groups umask too,
// and a folder that was already there keeps its mode.
TEST_F(DownloadTest, FoldersItMakesArePrivateWhateverTheUmask) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "package"); });
  std::filesystem::create_directory(dir_.path() / "base");
  // Set explicitly, because the mode given to a new folder is cut by the umask of whoever runs the
  // tests, while a later change of permissions is not.
  std::filesystem::permissions(dir_.path() / "base", std::filesystem::perms(0775));
  // Under this umask a folder made with the usual mode would come out as 0775, so 0700 below can
  // only come from a mode the download asks for. The umask belongs to the whole process and is put
  // back before the first assertion, which could otherwise leave the test early with the mask
  // still changed.
  const mode_t old_mask = ::umask(002);
  auto args = args_for(server, dir_.at("base/package-cache/games/pkg.7z"));
  auto result = download_package_with(app_.handle, args, trusting(server));
  ::umask(old_mask);
  ASSERT_TRUE(result) << result.error();
  // Uses EXPECT because an ASSERT returns without a value and would not compile in a lambda that
  // returns one. The mask 07777 drops the file type bits and keeps the permissions.
  auto mode_of = [&](const char* relative) {
    struct stat info {};
    EXPECT_EQ(::stat(dir_.at(relative).c_str(), &info), 0) << relative;
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode_of("base"), 0775u);
  EXPECT_EQ(mode_of("base/package-cache"), 0700u);
  EXPECT_EQ(mode_of("base/package-cache/games"), 0700u);
}

TEST_F(DownloadTest, DiskFailuresCarryTheSystemText) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "body"); });
  test::write_file(dir_.path() / "plain-file", "x");
  std::filesystem::create_directories(dir_.path() / "a-folder");
  // The failing step decides the text. With a plain file in the middle of the path, making the
  // folders fails; with an existing folder as the destination, only creating the file does, with
  // or without a trailing slash.
  struct Case {
    std::string destination, error;
  } const cases[] = {
      {dir_.at("a-folder"), "Failed to create file: Is a directory (os error 21)"},
      {dir_.at("plain-file/below/file"), "Failed to create directory: Not a directory (os error 20)"},
      {dir_.at("a-folder/"), "Failed to create file: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto result = download_package_with(app_.handle, args_for(server, c.destination), trusting(server));
    ASSERT_FALSE(result) << c.destination;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "a-folder"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "a-folder"));
}

TEST_F(DownloadTest, BodyCutOffKeepsWhatWasWrittenAndReplacedTheOldFile) {
  const std::string part = pattern_bytes(300 * 1024);
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
    // Announces 1 MiB but sends 300 KiB, so the client can tell from the length that the body is
    // incomplete when the connection ends.
    out.send_head(200, "OK", {}, 1024 * 1024);
    out.send(part);
    out.pause(300ms);  // let the client take in all of it first
    out.cut_off();
  });
  auto args = args_for(server, dir_.at("cut/file"));
  test::write_file(args.destination, "an older, complete file");
  auto result = download_package_with(app_.handle, args, trusting(server));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("error decoding response body")) << result.error();
  // The broken-off file stays, with exactly the 307200 bytes that came. This differs from a
  // stalled transfer, whose partial file is removed. The older content is gone in both cases, as
  // the file is truncated before the body is read.
  EXPECT_EQ(test::read_file(args.destination), part);
}

TEST_F(DownloadTest, StalledTransferIsGivenUpAfterTheLowSpeedWindow) {
  TestHttpsServer server([](const RecordedRequest&, ResponseWriter& out) {
    out.send_head(200, "OK", {}, 100);
    out.send("first");
    out.stall_until_stopped();
  });
  auto args = args_for(server, dir_.at("stall/file"));
  DownloadSettings settings = trusting(server);
  // Cuts the wait to one second; 5 of the announced 100 bytes have come by then, and nothing
  // follows.
  settings.low_speed.window = 1s;
  auto result = download_package_with(app_.handle, args, settings);
  ASSERT_FALSE(result);
  // The body had begun: the client's text for a body that broke off, then the
  // cause; the partial package is refused and removed, not left in the cache.
  EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
  EXPECT_NE(result.error().find("too slow"), std::string::npos) << result.error();
  EXPECT_TRUE(result.error().ends_with("; the partial file was removed")) << result.error();
  EXPECT_FALSE(std::filesystem::exists(args.destination));
  // Only the file is removed; the folder made for it stays, and no other leftover lies in it.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(args.destination).parent_path()));

  // Before the head nothing of the answer came: the request was not completed.
  TestHttpsServer headless([](const RecordedRequest&, ResponseWriter& out) { out.stall_until_stopped(); });
  auto silent_args = args_for(headless, dir_.at("silent/file"));
  DownloadSettings silent_settings = trusting(headless);
  silent_settings.low_speed.window = 1s;
  auto silent = download_package_with(app_.handle, silent_args, silent_settings);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().starts_with("Failed to send request: error sending request for url (" +
                                         silent_args.apiUrl + "): "))
      << silent.error();
  EXPECT_FALSE(std::filesystem::exists(silent_args.destination));
}

// A drip of a few bytes a second is given up; a slow but real line is not.
// The rule is shortened to a 2 s window here; the program keeps 1 KiB/s for 60 s.
TEST_F(DownloadTest, LowSpeedRuleStopsADripButNotASlowLine) {
  // The cases below bring their own rule, so the values the program really uses are pinned here.
  EXPECT_EQ(default_low_speed_rule.bytes_per_second, 1024);
  EXPECT_EQ(default_low_speed_rule.window, 60s);
  EXPECT_EQ(default_download_settings().low_speed.window, 60s);

  // The drip would need 100 pieces and about 20 s to finish, so it has to be stopped on the way.
  // The slow line runs for 14 pieces of 250 ms, longer than the 2 s window, so the rule does get
  // to judge it and has to let it pass at 16384 bytes/s against a minimum of 1024.
  struct Case {
    std::size_t piece;
    std::chrono::milliseconds every;
    std::size_t size;
    bool completes;
  } const cases[] = {
      {2, 200ms, 200, false},          // 10 bytes/s
      {4096, 250ms, 14 * 4096, true},  // 16 KiB/s for about 3.5 s
  };
  for (const auto& c : cases) {
    const std::string body = pattern_bytes(c.size);
    TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
      out.send_head(200, "OK", {}, body.size());
      for (std::size_t offset = 0; offset < body.size(); offset += c.piece)
        if (!out.send(std::string_view(body).substr(offset, c.piece)) || !out.pause(c.every)) return;
    });
    DownloadSettings settings = trusting(server);
    settings.low_speed = {1024, 2s};
    auto args = args_for(server, dir_.at("slow/" + std::to_string(c.piece)));
    auto result = download_package_with(app_.handle, args, settings);
    if (c.completes) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(test::read_file(args.destination), body);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
      EXPECT_NE(result.error().find("too slow"), std::string::npos) << result.error();
      EXPECT_FALSE(std::filesystem::exists(args.destination));
    }
  }
}

TEST_F(DownloadTest, TheFileIsMadeWhenTheHeadArrivesNotWithTheFirstBlock) {
  // The body comes as one block 2 s after the head. Before it is sent, the
  // old file must already be truncated; the block then gives exactly one
  // event with the whole size.
  const std::string body = pattern_bytes(10000);  // one TLS record
  const std::string destination = dir_.at("head/pkg.zip");
  // The old content must not be empty, because the server takes a size of 0 as the sign that the
  // download has truncated the file.
  test::write_file(destination, "an older file that must be gone before the body comes");
  bool truncated_before_body = false;
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
    out.send_head(200, "OK", {}, body.size());
    const auto head_sent = Clock::now();
    // The client makes the file on the head; wait for that (bounded, not timed).
    for (int i = 0; i < 3000 && !truncated_before_body; ++i) {
      std::error_code ec;
      // The error code is looked at as well, so that a file that cannot be examined does not count
      // as truncated. The loop gives up after 3000 rounds of 10 ms, about 30 s, and the check
      // after the download then fails.
      truncated_before_body = std::filesystem::file_size(destination, ec) == 0 && !ec;
      if (!truncated_before_body && !out.pause(10ms)) return;
    }
    // Waits for what is left of the 2 s since the head. The block thus comes long after the 35 ms
    // an event needs, counted from the making of the file, and so is reported at once.
    const auto waited = Clock::now() - head_sent;
    if (waited < 2s && !out.pause(std::chrono::duration_cast<std::chrono::milliseconds>(2s - waited))) return;
    out.send(body);
  });
  RecordingApp app;
  auto args = args_for(server, destination);
  args.version = "3.0";
  ASSERT_TRUE(download_package_with(app.handle, args, trusting(server)));
  EXPECT_TRUE(truncated_before_body);
  EXPECT_EQ(test::read_file(args.destination), body);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"package":"pkg.zip","progress":10000.0,"version":"3.0"})");
}

TEST_F(DownloadTest, TenBlocksTenMillisecondsApartGiveEventsAfterTheFourthAndEighth) {
  // The progress clock here moves 10 ms with every block the client has
  // written (read from the file itself), so the blocks arrive 10, 20, ...
  // 100 ms after the file was made whatever the machine's load.
  constexpr std::size_t block = 1000;
  const std::string body = pattern_bytes(10 * block);
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
    out.send_head(200, "OK", {}, body.size());
    for (std::size_t offset = 0; offset < body.size(); offset += block) {
      if (!out.pause(10ms)) return;
      out.send(std::string_view(body).substr(offset, block));  // one TLS record each
    }
  });
  auto args = args_for(server, dir_.at("ten/pkg.zip"));
  DownloadSettings settings = trusting(server);
  const Clock::time_point start{};
  // With 4000 bytes written the clock reads 10 * (4000 / 1000) = 40 ms; before the file exists it
  // reads 0. It holds args by reference, so args must live as long as the download.
  settings.clock = [&] {
    std::error_code ec;
    auto size = std::filesystem::file_size(args.destination, ec);
    return start + std::chrono::milliseconds(ec ? 0 : 10 * (size / block));
  };
  RecordingApp app;
  ASSERT_TRUE(download_package_with(app.handle, args, settings));
  EXPECT_EQ(test::read_file(args.destination), body);
  std::vector<double> reported;
  for (const auto& event : app.events()) reported.push_back(event.payload["progress"].get<double>());
  // The blocks at 10, 20 and 30 ms are too early, the one at 40 ms is reported, and counting
  // starts again there, which gives 80 ms next. The last block is only 20 ms after that, so the
  // finished download sends no event for the full 10000 bytes.
  EXPECT_EQ(reported, (std::vector<double>{4 * block, 8 * block}));
}

TEST_F(DownloadTest, AFinalRedirectStatusWhoseBodyBreaksOffGivesTheStatus) {
  // None of these answers has a Location, so each is final. The body breaks off after an announced
  // 5000 bytes, yet the status is the error reported, not the broken body.
  struct Case {
    int status;
    std::string reason;
    test::HeaderList headers;
    std::string error;
  } const cases[] = {
      {300, "Multiple Choices", {}, "Request failed with status: 300 Multiple Choices"},
      {302, "Found", {}, "Request failed with status: 302 Found"},  // no Location: nothing to follow
      {308, "Permanent Redirect", {{"X-Other", "1"}}, "Request failed with status: 308 Permanent Redirect"},
  };
  for (const auto& c : cases) {
    TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
      out.send_head(c.status, c.reason, c.headers, 5000);
      out.pause(100ms);
      out.cut_off();
    });
    auto args = args_for(server, dir_.at("final3xx/file"));
    auto result = download_package_with(app_.handle, args, trusting(server));
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "final3xx"));
  }
}

TEST_F(DownloadTest, ARedirectThatLeavesHttpsIsNotFollowed) {
  TestHttpsServer plain([](const RecordedRequest&, ResponseWriter& out) { out.respond(200, "OK", "plain answer"); },
                        TestHttpsServer::Options{.tls = false});
  // The relative "/arrived" is resolved against the address that sent it and so stays on HTTPS,
  // which shows that the refusal is about the scheme and not about redirects as such.
  TestHttpsServer secure([&](const RecordedRequest& request, ResponseWriter& out) {
    if (request.target == "/to-plain")
      out.send_head(302, "Found", {{"Location", plain.url("/elsewhere")}}, 0);
    else if (request.target == "/to-secure")
      out.send_head(307, "Temporary Redirect", {{"Location", "/arrived"}}, 0);
    else
      out.respond(200, "OK", "secure answer");
  });
  auto refused = args_for(secure, dir_.at("plain/file"));
  refused.apiUrl = secure.url("/to-plain");
  test::write_file(refused.destination, "old");
  auto result = download_package_with(app_.handle, refused, trusting(secure));
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("Failed to send request: error following redirect for url (" + refused.apiUrl + "): "))
      << result.error();
  EXPECT_NE(result.error().find("leaves HTTPS"), std::string::npos) << result.error();
  // The refusal comes before the second connection: the plain server sees no request, so neither
  // the form data nor the token travels unencrypted. The old file survives because no final answer
  // arrived.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(test::read_file(refused.destination), "old");

  auto followed = args_for(secure, dir_.at("secure/file"));
  followed.apiUrl = secure.url("/to-secure");
  ASSERT_TRUE(download_package_with(app_.handle, followed, trusting(secure)));
  EXPECT_EQ(test::read_file(followed.destination), "secure answer");
}

TEST_F(DownloadTest, ADownloadIsRefusedPastItsExpectedSize) {
  const std::string body = pattern_bytes(64 * 1024);
  // An announced length is judged from the head, before the body; without one the bytes are
  // counted as they come. With 4096 expected, the first chunk of 8192 is already too much. With
  // 65535, seven chunks make 57344 and only the eighth goes past. Reaching the size exactly is
  // allowed, and a refused package leaves no file behind.
  struct Case {
    std::string what;
    std::optional<std::uint64_t> expected;
    bool announce_length;
    std::string error_start;  // empty: succeeds
    bool file_left;
  } const cases[] = {
      {"no expected size: as before", std::nullopt, true, "", true},
      {"exactly the expected size", body.size(), false, "", true},
      {"announced length past it", 4096, true,
       "Download refused: the server announced 65536 bytes for pkg.zip, more than its expected size of 4096 bytes",
       false},
      {"chunked body that grows past it", 4096, false,
       "Download stopped: pkg.zip grew past its expected size of 4096 bytes", false},
      {"one byte too many", body.size() - 1, false,
       "Download stopped: pkg.zip grew past its expected size of 65535 bytes", false},
  };
  TestHttpsServer server([&](const RecordedRequest& request, ResponseWriter& out) {
    if (request.target == "/announced") {
      out.respond(200, "OK", body);
      return;
    }
    // Chunked, so that only the bytes tell how much comes.
    out.send_head(200, "OK", {{"Transfer-Encoding", "chunked"}});
    for (std::size_t offset = 0; offset < body.size(); offset += 8192) {
      char size_line[32];
      // A chunk is preceded by its length in hexadecimal, here "2000". The fixed value fits
      // because 65536 bytes divide into exactly eight chunks of 8192, with no shorter one at the
      // end.
      std::snprintf(size_line, sizeof size_line, "%x\r\n", 8192u);
      if (!out.send(size_line) || !out.send(std::string_view(body).substr(offset, 8192)) || !out.send("\r\n")) return;
    }
    // A chunk of length zero ends the body; without it the client would take the answer as broken
    // off.
    out.send("0\r\n\r\n");
  });
  int index = 0;
  for (const auto& c : cases) {
    auto args = args_for(server, dir_.at("sized/" + std::to_string(index++) + "/pkg.zip"));
    args.apiUrl = server.url(c.announce_length ? "/announced" : "/chunked");
    args.expectedSize = c.expected;
    auto result = download_package_with(app_.handle, args, trusting(server));
    if (c.error_start.empty()) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(test::read_file(args.destination), body) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.what << ": " << result.error();
    }
    EXPECT_EQ(std::filesystem::exists(args.destination), c.file_left) << c.what;
  }
}

TEST_F(DownloadTest, ProgressEventsAreSpacedAndCumulative) {
  const std::string body = pattern_bytes(40 * 8192);
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
    out.send_head(200, "OK", {}, body.size());
    for (std::size_t offset = 0; offset < body.size(); offset += 8192) {
      out.send(std::string_view(body).substr(offset, 8192));
      out.pause(7ms);
    }
  });
  // Runs once with a version and once without. The second round downloads over the file of the
  // first, and its events go to a new recorder, so its progress starts from zero again.
  for (std::optional<std::string> version : {std::optional<std::string>("2.0"), std::optional<std::string>()}) {
    RecordingApp app;
    auto args = args_for(server, dir_.at("progress/file"));
    args.version = version;
    ASSERT_TRUE(download_package_with(app.handle, args, trusting(server)));
    EXPECT_EQ(test::read_file(args.destination), body);

    auto events = app.events();
    // The 40 pauses of 7 ms give 280 ms, room for about seven events. Only two are demanded, since
    // a loaded machine may deliver several pieces together.
    ASSERT_GE(events.size(), 2u);  // about 300 ms of body
    double previous = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Json& payload = events[i].payload;
      EXPECT_EQ(payload["package"], "pkg.zip");
      EXPECT_EQ(payload["version"], version ? Json(*version) : Json(nullptr));
      // Checks the JSON type as well as the value: an integer would be written as 8192 where the
      // receiver is to get 8192.0.
      ASSERT_TRUE(payload["progress"].is_number_float());
      double progress = payload["progress"].get<double>();
      // Progress is the total so far and not the size of the last block, so it has to grow with
      // each event and may not exceed the body.
      EXPECT_GT(progress, previous);
      EXPECT_LE(progress, static_cast<double>(body.size()));
      previous = progress;
      if (i > 0) {
        EXPECT_GE(events[i].at - events[i - 1].at, 35ms);
      }
    }
  }
}

TEST_F(DownloadTest, TwoDownloadsAtOnceKeepTheirEventsApart) {
  // Both bodies have 122880 bytes but different content, so a mix-up between the two downloads
  // shows in the files even though the sizes agree.
  const std::string body_a = pattern_bytes(30 * 4096), body_b = std::string(30 * 4096, 'b');
  TestHttpsServer server([&](const RecordedRequest& request, ResponseWriter& out) {
    // The address is the same for both downloads, so the server tells them apart by the quoted
    // name in the form data.
    const std::string& body = request.body.find("\"a.zip\"") != std::string::npos ? body_a : body_b;
    out.send_head(200, "OK", {}, body.size());
    for (std::size_t offset = 0; offset < body.size(); offset += 4096) {
      out.send(std::string_view(body).substr(offset, 4096));
      out.pause(8ms);
    }
  });
  auto a = args_for(server, dir_.at("a/file"));
  a.name = "a.zip";
  a.version = "1";
  auto b = args_for(server, dir_.at("b/file"));
  b.name = "b.zip";
  CommandResult<void> result_a, result_b;
  // Each thread writes only its own result, and both are joined before the results are read. The
  // event recorder is what they share.
  std::thread first([&] { result_a = download_package_with(app_.handle, a, trusting(server)); });
  std::thread second([&] { result_b = download_package_with(app_.handle, b, trusting(server)); });
  first.join();
  second.join();
  ASSERT_TRUE(result_a) << result_a.error();
  ASSERT_TRUE(result_b) << result_b.error();
  EXPECT_EQ(test::read_file(a.destination), body_a);
  EXPECT_EQ(test::read_file(b.destination), body_b);

  // The events of the two downloads arrive interleaved, so they are sorted by package first;
  // within one package they keep their order of arrival.
  std::map<std::string, std::vector<Event>> by_package;
  for (const auto& event : app_.events()) by_package[event.payload["package"]].push_back(event);
  ASSERT_EQ(by_package.size(), 2u);
  for (const auto& [package, events] : by_package) {
    const Json expected_version = package == "a.zip" ? Json("1") : Json(nullptr);
    double previous = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].payload["version"], expected_version);
      EXPECT_GT(events[i].payload["progress"].get<double>(), previous);
      previous = events[i].payload["progress"].get<double>();
      // The minimum gap holds within one download. An event of the other may fall in between at
      // any distance, which is why the gaps are measured per package.
      if (i > 0) {
        EXPECT_GE(events[i].at - events[i - 1].at, 35ms);
      }
    }
  }
}

TEST_F(DownloadTest, AnEventThatCannotBeSentEndsTheCallWithItsText) {
  const std::string body = pattern_bytes(64 * 1024);
  TestHttpsServer server([&](const RecordedRequest&, ResponseWriter& out) {
    out.send_head(200, "OK", {}, body.size());
    // The pause after the first 1000 bytes is longer than the 35 ms an event needs, so one falls
    // due while the rest is being received and the failing callback is sure to be called.
    out.send(body.substr(0, 1000));
    out.pause(100ms);
    out.send(body.substr(1000));
  });
  AppHandle closed;
  closed.emit = [](std::string_view, const Json&) -> CommandResult<void> {
    return std::unexpected(CommandError("the window is gone"));
  };
  auto args = args_for(server, dir_.at("event/file"));
  auto result = download_package_with(closed, args, trusting(server));
  ASSERT_FALSE(result);
  // The callback's text is passed on unchanged, without a prefix such as the one for send errors.
  // The file made so far is left in place.
  EXPECT_EQ(result.error(), "the window is gone");
  EXPECT_TRUE(std::filesystem::exists(args.destination));
}

TEST(ProgressPacing, EventsComeAfterMoreThan34Milliseconds) {
  // Ten blocks 10, 20, ... 100 ms after the file was created: events after
  // the fourth and the eighth block.
  const Clock::time_point start{};
  ProgressPacing pacing(start);
  std::vector<int> sent_after;
  for (int block = 1; block <= 10; ++block) {
    auto now = start + std::chrono::milliseconds(10 * block);
    // due() only answers whether enough time has passed; event_sent() moves the point from which
    // it is counted. From 0 the first block past the limit is at 40 ms, and from 40 the next is at
    // 80. Without that call, every block from the fourth on would be due.
    if (pacing.due(now)) {
      sent_after.push_back(block);
      pacing.event_sent(now);
    }
  }
  EXPECT_EQ(sent_after, (std::vector<int>{4, 8}));

  // Time counts in whole milliseconds: 34.999 ms is still 34 and not due, and 35 ms is the first
  // value that is. This is why the download tests ask for gaps of at least 35 ms.
  ProgressPacing edge(start);
  EXPECT_FALSE(edge.due(start + 34ms));
  EXPECT_FALSE(edge.due(start + 34999us));
  EXPECT_TRUE(edge.due(start + 35ms));
  EXPECT_TRUE(ProgressPacing(start).due(start + 2s));
}

TEST(ProgressPayload, KeysInOrderAndProgressAsAFloatingPointNumber) {
  // Comparing the dumped text instead of parsed values also fixes the order of the keys and the
  // ".0" of whole numbers. An absent version becomes null, while an empty one stays an empty
  // string.
  EXPECT_EQ(progress_payload("a.zip", 1048576, "1.0").dump(),
            R"({"package":"a.zip","progress":1048576.0,"version":"1.0"})");
  EXPECT_EQ(progress_payload("m.xml", 0, std::nullopt).dump(), R"({"package":"m.xml","progress":0.0,"version":null})");
  EXPECT_EQ(progress_payload("m", 5, "").dump(), R"({"package":"m","progress":5.0,"version":""})");
}

}  // namespace
}  // namespace corvane::commands

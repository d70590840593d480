/*
 * Tests the updater against two loopback HTTPS hosts, a primary and a mirror, whose answers each
 * test scripts per path. The fixture signs a padded shell script with a fresh minisign key and
 * keeps an old program in a folder of its own, so that a comparison of that folder shows both
 * changed bytes and stray files. Tests of the check serve a feed and look at the offer; tests of
 * the installation mostly hand an offer straight to `download_and_install`, so its own checks are
 * met without the feed's. Others cover settings, leftovers of killed updates and a program on a
 * read-only file system.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "os/replace_file.hpp"
#include "corvane/build_config.hpp"
#include "lib/app_context.hpp"
#include "shell/services/updater.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/system_certificates.hpp"
#include "support/test_certificate.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::ResponseWriter;
using test::TempDir;
using test::TestHttpsServer;

constexpr const char* feed_path = "/apis/launcher/1/get-launcher-versions";
using Route = std::function<void(ResponseWriter&)>;

// One loopback HTTPS host whose answers the test scripts per path.
class ScriptedHost {
 public:
  ScriptedHost()
      : server_([this](const test::RecordedRequest& request, ResponseWriter& writer) {
          // The route is copied under the lock and called after it is released. A route may pause
          // or stall for long, and `on` must not have to wait for it.
          Route route;
          {
            std::lock_guard lock(mutex_);
            auto found = routes_.find(request.target);
            if (found != routes_.end()) route = found->second;
          }
          if (route)
            route(writer);
          else
            writer.respond(404, "Not Found", "");
        }) {}
  // Replaces the answer for later requests; a request already being answered keeps the route it
  // copied.
  void on(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  const std::string& ca_file() const { return server_.ca_file(); }
  // The tests use this to prove what was not asked as well as what was, so it lists paths without
  // a route too.
  std::vector<std::string> requested() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests()) targets.push_back(request.target);
    return targets;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  // Declared last: it is built after the lock and the routes its handler uses, and destroyed
  // before them.
  TestHttpsServer server_;
};

Route answer(int status, std::string reason, std::string body) {
  // Captures copies, because the route is called long after the arguments of `answer` are gone.
  return [=](ResponseWriter& w) { w.respond(status, reason, body); };
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = test::make_signing_key(dir_.path(), "release");
    other_key_ = test::make_signing_key(dir_.path(), "other");
    // The new program: a script that leaves a marker when it starts. Padded so
    // that it arrives in many pieces.
    new_program_ = "#!/bin/sh\necho started > '" + dir_.at("marker") + "'\nexit 0\n";
    // About 239 kB in all. The tests for size and speed limits count on this: it is well above the
    // 100 KiB cap and too much for the slow servers to finish.
    for (int i = 0; i < 6000; ++i) new_program_ += "# padding line " + std::to_string(i) + " of the new launcher\n";
    test::write_file(dir_.at("artefact"), new_program_);

    installed_ = installed_dir_.at("corvane-launcher");
    test::write_file(installed_, "#!/bin/sh\necho old launcher\n");
    // Mode 0750, which a newly created file would hardly get by itself, so lost permissions are
    // noticed.
    fs::permissions(installed_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // The settings take one certificate file but the hosts have one certificate each, so both go
    // into the bundle.
    test::write_file(dir_.at("ca-bundle.pem"), read_file(primary_.ca_file()) + read_file(mirror_.ca_file()));
    primary_.on("/files/corvane-launcher", answer(200, "OK", new_program_));
  }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    // The order matters: the first end point is asked first, and the second only when the first
    // gives no usable answer.
    s.endpoints = {primary_.url(feed_path), mirror_.url(feed_path)};
    s.public_key_base64 = key_.public_key_base64;
    s.current_version = "0.1.12";
    s.target = "linux-x86_64";
    s.ca_file = dir_.at("ca-bundle.pem");
    return s;
  }

  // The release's signature, its trusted comment naming `version` (or
  // `comment` when given).
  std::string signed_for(const std::string& version, const std::string& comment = "") const {
    const std::string text = comment.empty() ? "corvane-launcher " + version : comment;
    // `operator[]` creates an empty entry for a new text, and empty means not signed yet. Each
    // distinct comment therefore costs one minisign run per test.
    auto& signature = signatures_[text];
    if (signature.empty()) signature = test::sign_file(key_, dir_.at("artefact"), false, text);
    return signature;
  }

  std::string feed(const std::string& version, const std::string& target = "linux-x86_64",
                   std::string signature = "") const {
    if (signature.empty()) signature = signed_for(version);
    json platforms = json::object();
    // A feed for another target, such as `windows-x86_64`, is how a test gets a release without a
    // program for this one.
    platforms[target] = {{"url", primary_.url("/files/corvane-launcher")}, {"signature", signature}};
    return json{{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-01-15T12:00:00Z"},
                {"platforms", platforms}}
        .dump();
  }

  // Made by hand instead of through a check, so a test can offer what the check would filter out,
  // such as version 0.1.11.
  UpdateOffer offer(const std::string& version = "0.1.13", std::string signature = "") const {
    return UpdateOffer{version,
                       "0.1.12",
                       std::nullopt,
                       std::nullopt,
                       primary_.url("/files/corvane-launcher"),
                       signature.empty() ? signed_for(version) : signature};
  }

  // Everything in the install folder, names and bytes.
  std::map<std::string, std::string> installed_state() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(installed_dir_.path()))
      state[entry.path().filename().string()] = read_file(entry.path());
    return state;
  }

  // Two folders, so that keys, the signed artefact and the marker do not appear in
  // `installed_state`.
  TempDir dir_, installed_dir_;
  test::SigningKey key_, other_key_;
  std::string new_program_, installed_;
  // Mutable because `signed_for` is const but fills it.
  mutable std::map<std::string, std::string> signatures_;
  ScriptedHost primary_, mirror_;
};

TEST(UpdaterSettings, ComeFromTheConfigurationsUpdaterSection) {
  auto settings =
      updater_settings_from({{"endpoints", {"https://api.example.invalid/feed", "https://mirror.example.invalid/feed"}},
                             {"pubkey", "UldT"}},
                            "0.1.12");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->endpoints,
            (std::vector<std::string>{"https://api.example.invalid/feed", "https://mirror.example.invalid/feed"}));
  EXPECT_EQ(settings->public_key_base64, "UldT");
  EXPECT_EQ(settings->current_version, "0.1.12");
  // The section names no target, so this value does not come from the configuration.
  EXPECT_EQ(settings->target, "linux-x86_64");

  struct Case {
    // An empty list of end points is accepted: the rows that have one fail on the missing key and
    // on the version instead. Only a missing list is an error of its own.
    json section;
    const char* version;
    const char* error;
  } cases[] = {
      {{{"endpoints", {"http://api.example.invalid/feed"}}, {"pubkey", "UldT"}},
       "0.1.12",
       "the updater accepts HTTPS end points only: \"http://api.example.invalid/feed\""},
      {{{"pubkey", "UldT"}}, "0.1.12", "the updater settings have no list of end points"},
      {{{"endpoints", json::array()}}, "0.1.12", "the updater settings have no public key"},
      {{{"endpoints", json::array()}, {"pubkey", "UldT"}}, "0.1", "the program version is not a semantic version: 0.1"},
  };
  for (const auto& c : cases) {
    auto refused = updater_settings_from(c.section, c.version);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST_F(Updater, OffersOnlyVersionsNewerThanTheRunningOne) {
  struct Case {
    const char* offered;
    // The order is that of semantic versions: 0.1.13-beta.1 is above 0.1.12, 0.1.12-rc.1 is below
    // it, and build metadata does not count, so 0.1.12+build.7 equals the running version.
    bool available;
  } cases[] = {{"0.1.12", false}, {"0.1.13", true},        {"1.0.0", true},        {"0.1.11", false},
               {"0.0.99", false}, {"0.1.13-beta.1", true}, {"0.1.12-rc.1", false}, {"0.1.12+build.7", false}};
  for (const auto& c : cases) {
    primary_.on(feed_path, answer(200, "OK", feed(c.offered)));
    auto checked = check_for_update(settings(), default_check_timeout);
    ASSERT_TRUE(checked) << c.offered << ": " << checked.error();
    // Two layers: the outer result says whether the check worked, the inner optional whether there
    // is an update.
    EXPECT_EQ(checked->has_value(), c.available) << c.offered;
    if (c.available) {
      EXPECT_EQ((*checked)->version, c.offered);
      EXPECT_EQ((*checked)->current_version, "0.1.12");
      EXPECT_EQ((*checked)->date, "2026-01-15T12:00:00Z");
      EXPECT_EQ((*checked)->body, "Fixes");
      EXPECT_EQ((*checked)->url, primary_.url("/files/corvane-launcher"));
    }
  }
  // "Nothing newer" is a valid answer too, so it ends the check and the mirror is not asked.
  EXPECT_TRUE(mirror_.requested().empty());
}

TEST_F(Updater, UnusableAnswersOfThePrimaryFallBackToTheMirror) {
  struct Case {
    const char* what;
    // Each answer fails in its own way. The row with version "v2" also carries a url and a
    // signature, so that the version alone is at fault, and 9.0.0 without any program must not
    // pass for an update.
    Route primary;
  } cases[] = {
      {"server error", answer(500, "Internal Server Error", "oops")},
      {"not found", answer(404, "Not Found", "")},
      {"not JSON", answer(200, "OK", "<html>")},
      {"no version", answer(200, "OK", R"({"platforms":{}})")},
      {"version not semantic", answer(200, "OK", R"({"version":"v2","url":"https://x","signature":"y"})")},
      {"no program at all", answer(200, "OK", R"({"version":"9.0.0"})")},
      {"connection cut", [](ResponseWriter& w) { w.cut_off(); }},
  };
  mirror_.on(feed_path, answer(200, "OK", feed("0.1.13")));
  for (const auto& c : cases) {
    primary_.on(feed_path, c.primary);
    auto checked = check_for_update(settings(), default_check_timeout);
    ASSERT_TRUE(checked) << c.what << ": " << checked.error();
    ASSERT_TRUE(checked->has_value()) << c.what;
    EXPECT_EQ((*checked)->version, "0.1.13");
  }
  // One request per case: the mirror was asked every time the primary failed, and only once.
  EXPECT_EQ(mirror_.requested().size(), std::size(cases));
}

TEST_F(Updater, NoContentMeansNoUpdateWithoutAskingTheMirror) {
  primary_.on(feed_path, answer(204, "No Content", ""));
  // The mirror has a newer version ready, so asking it by mistake would change the result as well
  // as the request list.
  mirror_.on(feed_path, answer(200, "OK", feed("0.1.13")));
  auto checked = check_for_update(settings(), default_check_timeout);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->has_value());
  EXPECT_TRUE(mirror_.requested().empty());
}

TEST_F(Updater, APrimaryThatStaysSilentIsGivenUpAfterItsTimeLimit) {
  primary_.on(feed_path, [](ResponseWriter& w) { w.stall_until_stopped(); });
  mirror_.on(feed_path, answer(200, "OK", feed("1.0.0")));
  auto started = std::chrono::steady_clock::now();
  auto checked = check_for_update(settings(), default_check_timeout);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->version, "1.0.0");
  // The whole limit was spent on the primary and the mirror still got its turn, so the limit holds
  // for each end point and not for the check as a whole.
  EXPECT_GE(waited, default_check_timeout);
  EXPECT_EQ(primary_.requested(), std::vector<std::string>{feed_path});
}

TEST_F(Updater, TheCheckFailsWhenNoEndPointAnswersOrTheTargetIsMissing) {
  auto no_host = settings();
  // Nothing listens on the first port. The second address is put into the settings directly, past
  // the HTTPS check that `updater_settings_from` makes.
  no_host.endpoints = {"https://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + feed_path,
                       "http://127.0.0.1:1/plain-http-is-never-asked"};
  auto failed = check_for_update(no_host, default_check_timeout);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");

  primary_.on(feed_path, answer(200, "OK", feed("0.1.13", "windows-x86_64")));
  // The feed was readable and its version newer, so this is not the general fetch error; the text
  // names the version and the missing target.
  auto no_target = check_for_update(settings(), default_check_timeout);
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error(), "the release 0.1.13 has no program for the target linux-x86_64");

  // An older release without this target is simply no update.
  primary_.on(feed_path, answer(200, "OK", feed("0.1.10", "windows-x86_64")));
  // The version is compared before the target is looked up, otherwise this would fail like the
  // case above.
  auto older = check_for_update(settings(), default_check_timeout);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->has_value());
}

// A certificate file of its own is all the updater trusts: the system's
// certificate folder is not asked as well. The system here knows the
// primary's certificate; the file holds another one.
TEST_F(Updater, ACertificateFileOfItsOwnReplacesTheSystemsTrust) {
  // A valid certificate that belongs to neither host.
  test::write_file(dir_.at("other.pem"), test::make_test_certificate("corvane other test").certificate_pem);
  primary_.on(feed_path, answer(200, "OK", feed("0.1.13")));
  struct Case {
    const char* trusted;
    bool reaches_primary;
  } const cases[] = {{"", true}, {"other.pem", false}};
  for (const auto& c : cases) {
    auto s = settings();
    s.endpoints = {primary_.url(feed_path)};
    // With an empty name the settings have no certificate file, and the system's certificates
    // decide.
    s.ca_file = *c.trusted ? dir_.at(c.trusted) : "";
    // Optional because the function given to `with_system_certificates` does not run when the
    // mount is refused; the results are carried out of it through these variables.
    std::optional<Result<std::optional<UpdateOffer>>> checked;
    std::optional<Result<fs::path>> installed;
    const std::string refusal = test::with_system_certificates({primary_.ca_file()}, [&] {
      checked = check_for_update(s, default_check_timeout);
      // Takes a ready offer, so the download is tried even in the case where the check cannot
      // reach the host.
      installed = download_and_install(s, offer(), installed_, [](const json&) {});
    });
    if (!refusal.empty()) GTEST_SKIP() << "needs a mount namespace: " << refusal;
    ASSERT_TRUE(checked && installed) << c.trusted;
    if (c.reaches_primary) {
      ASSERT_TRUE(*checked) << checked->error();
      EXPECT_TRUE(checked->value().has_value());
      ASSERT_TRUE(*installed) << installed->error();
      EXPECT_EQ(read_file(installed_), new_program_);
      // The next case must start from the old program to show that it stays.
      test::write_file(installed_, "#!/bin/sh\necho old launcher\n");
    } else {
      ASSERT_FALSE(*checked) << c.trusted;
      EXPECT_EQ(checked->error(), "Could not fetch a valid release JSON from the remote");
      ASSERT_FALSE(*installed) << c.trusted;
      EXPECT_NE(installed->error().find("certificate"), std::string::npos) << installed->error();
      EXPECT_EQ(read_file(installed_), "#!/bin/sh\necho old launcher\n");
    }
  }
  // Both requests are from the first case. In the second the connection ends before a request is
  // sent.
  EXPECT_EQ(primary_.requested(), (std::vector<std::string>{feed_path, "/files/corvane-launcher"}))
      << "nothing is asked over a connection the file does not trust";
}

TEST_F(Updater, AGoodUpdateReportsItsProgressAndReplacesTheProgram) {
  for (bool announced_length : {true, false}) {
    test::write_file(installed_, "#!/bin/sh\necho old launcher\n");
    if (!announced_length)
      primary_.on("/files/corvane-launcher", [this](ResponseWriter& w) {
        // No length is given in the head. The pause splits the body, so it arrives in at least two
        // pieces.
        w.send_head(200, "OK");
        w.send(new_program_.substr(0, 1000));
        w.pause(std::chrono::milliseconds(50));
        w.send(new_program_.substr(1000));
      });
    std::vector<json> events;
    auto installed = download_and_install(settings(), offer(), installed_, [&](const json& e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error();

    // At least the start, one piece and the end.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    if (announced_length)
      EXPECT_EQ(events.front()["data"]["contentLength"], new_program_.size());
    else
      EXPECT_FALSE(events.front()["data"].contains("contentLength"));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    // Skips the first and the last event; `i + 1 < size` avoids a subtraction on an unsigned size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    // `chunkLength` is the size of one piece, not a running total, so the sum must give the whole
    // program.
    EXPECT_EQ(received, new_program_.size());

    // Exactly one file: the temporary one the download was written to is gone.
    EXPECT_EQ(installed_state(), (std::map<std::string, std::string>{{"corvane-launcher", new_program_}}));
    struct stat info {};
    ASSERT_EQ(::stat(installed_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);  // the old program's permissions stay
  }
}

TEST_F(Updater, AProgramReachedThroughALinkIsReplacedWhereItLies) {
  const std::string link = installed_dir_.at("launcher-link");
  fs::create_symlink(installed_, link);
  auto installed = download_and_install(settings(), offer(), link, [](const json&) {});
  ASSERT_TRUE(installed) << installed.error();
  // The answer is the path of the real file, not the link that was passed in.
  EXPECT_EQ(*installed, fs::path(installed_));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(installed_), new_program_);
}

TEST_F(Updater, TheReplacedProgramStartsInPlaceOfTheRunningOne) {
  ASSERT_TRUE(download_and_install(settings(), offer("1.0.0"), installed_, [](const json&) {}));
  // `exec_program` replaces the calling process when it works, so it runs in a child. Exit status
  // 99 means that it returned, and `_exit` keeps the child from running the test program's own
  // exit handlers.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    exec_program(installed_);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The exit status alone would not tell the new script from the old one; only the new one writes
  // the marker.
  EXPECT_EQ(read_file(dir_.at("marker")), "started\n");
}

TEST_F(Updater, RefusedUpdatesLeaveTheInstalledProgramUntouched) {
  std::string tampered = new_program_;
  // Flips one bit and keeps the length: the `h` of `echo` becomes an `i`, so only the signature
  // can reveal the change.
  tampered[12] ^= 1;
  // The same bytes under another name, which leaves the key as the only difference and keeps this
  // signature file apart from the artefact's.
  test::write_file(dir_.at("other-artefact"), new_program_);
  const std::string signed_by_other_key =
      test::sign_file(other_key_, dir_.at("other-artefact"), false, "corvane-launcher 0.1.13");
  primary_.on("/files/tampered", answer(200, "OK", tampered));
  primary_.on("/files/missing", answer(404, "Not Found", "no such file"));

  auto with_url = [&](UpdateOffer o, const std::string& path) {
    o.url = primary_.url(path);
    return o;
  };
  auto plain_http = offer();
  // Nothing listens on this port, so a connection attempt would give another error than the
  // expected refusal of the address.
  plain_http.url = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/files/corvane-launcher";
  struct Case {
    const char* what;
    UpdateOffer offer;
    std::string error;
  } cases[] = {
      {"tampered artefact", with_url(offer(), "/files/tampered"),
       "Signature verification failed: the file does not match its signature"},
      {"signed with another key", offer("0.1.13", signed_by_other_key),
       "Signature verification failed: the signature was made with another key"},
      {"downgrade", offer("0.1.11"), "refusing to install version 0.1.11: it is not newer than 0.1.12"},
      {"same version", offer("0.1.12"), "refusing to install version 0.1.12: it is not newer than 0.1.12"},
      {"missing artefact", with_url(offer(), "/files/missing"), "Download request failed with status: 404 Not Found"},
      {"plain HTTP", plain_http, "refusing to download the update from a non-HTTPS address: " + plain_http.url},
  };
  const auto before = installed_state();
  for (const auto& c : cases) {
    auto installed = download_and_install(settings(), c.offer, installed_, [](const json&) {});
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_EQ(installed_state(), before) << c.what;
  }
  // Only the other key's case fetched the real artefact: a downgrade is
  // refused before anything is downloaded.
  auto requested = primary_.requested();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/files/corvane-launcher"), 1);
  // A refused program must not have been started either.
  EXPECT_FALSE(fs::exists(dir_.at("marker")));
}

TEST_F(Updater, AMissingProgramFileFailsCleanly) {
  auto missing = installed_dir_.at("no-such-launcher");
  auto installed = download_and_install(settings(), offer(), missing, [](const json&) {});
  ASSERT_FALSE(installed);
  // The offer itself is good, so the error comes from the missing file alone.
  EXPECT_EQ(installed.error(), "Failed to install update: No such file or directory (os error 2)");
}

// Files an update or its probe left beside the program when the launcher
// was killed go at the next start (when the program's folder is probed) and
// before the next update's file is made; an update being written stays.
TEST_F(Updater, WhatAKilledUpdateLeftBesideTheProgramIsRemoved) {
  const std::string folder = fs::path(installed_).parent_path().string();
  auto leave = [&](const std::string& name) { test::write_file(fs::path(folder) / name, std::string(4096, 'u')); };
  leave(".corvane-launcher.update-Ab12Cd");
  leave(".corvane-launcher.update-probe-Xy34Zw");
  leave(".corvane-launcher.update-probe-Qq56Rr-moved");
  leave(".corvane-launcher.update-Zz99zz");
  // Does not have the form of the generated names, whose random part is six characters long, so it
  // has to stay.
  leave(".corvane-launcher.update-notes");
  const int held = ::open((fs::path(folder) / ".corvane-launcher.update-Zz99zz").c_str(), O_RDONLY | O_CLOEXEC);
  // Stands for an update still being written. `flock` belongs to the open file, so this lock also
  // holds against another open of the same file in this process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // No value means that the program can replace itself. The same call probes the folder and clears
  // the leftovers.
  EXPECT_EQ(self_update_blocker(installed_), std::nullopt);
  ::close(held);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  // The locked file and the one with the foreign name stay; the leftover update and both probe
  // files are gone.
  EXPECT_EQ(left, (std::set<std::string>{"corvane-launcher", ".corvane-launcher.update-Zz99zz",
                                         ".corvane-launcher.update-notes"}));

  leave(".corvane-launcher.update-Ab12Cd");
  ASSERT_TRUE(download_and_install(settings(), offer(), installed_, [](const json&) {}));
  EXPECT_FALSE(fs::exists(fs::path(folder) / ".corvane-launcher.update-Ab12Cd"));
  // It stayed the first time only because of its lock, which the close has released.
  EXPECT_FALSE(fs::exists(fs::path(folder) / ".corvane-launcher.update-Zz99zz"));
}

TEST_F(Updater, ASignatureCountsOnlyForTheVersionItNames) {
  // An old build and its valid signature, offered again under a newer
  // version number by whoever controls the feed.
  struct Case {
    const char* what;
    std::string offered;
    // The comment has to be exactly "corvane-launcher " and the offered version. All these
    // signatures come from the right key and fit the file, so only the comment can cause the
    // refusal.
    std::string comment;
  } cases[] = {
      {"an older release's signature under a newer version", "0.1.14", "corvane-launcher 0.1.13"},
      {"the running version's signature", "0.1.13", "corvane-launcher 0.1.12"},
      {"a comment that names no version", "0.1.13", "corvane launcher test build"},
      {"more than the version", "0.1.13", "corvane-launcher 0.1.13 (beta)"},
      {"another product", "0.1.13", "other-launcher 0.1.13"},
  };
  const auto before = installed_state();
  for (const auto& c : cases) {
    auto installed =
        download_and_install(settings(), offer(c.offered, signed_for("", c.comment)), installed_, [](const json&) {});
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(),
              "Signature verification failed: the signature is for \"" + c.comment + "\", not for version " + c.offered)
        << c.what;
    EXPECT_EQ(installed_state(), before) << c.what;
  }
  // The same file signed for what the feed offers goes in.
  ASSERT_TRUE(download_and_install(settings(), offer("0.1.14"), installed_, [](const json&) {}));
  EXPECT_EQ(read_file(installed_), new_program_);
}

TEST_F(Updater, ASlowOrDripFedDownloadEndsWithinItsLimitsAndTheProgramStays) {
  // The server gives up by itself long after the limits under test, so a
  // download that ignored them would fail here with another error.
  auto steady = [](std::string body, std::size_t piece, std::chrono::milliseconds every, int at_most) {
    return [=](ResponseWriter& w) {
      if (!w.send_head(200, "OK", {}, body.size())) return;
      for (int i = 0; i < at_most; ++i) {
        std::size_t offset = static_cast<std::size_t>(i) * piece;
        if (offset >= body.size()) return;
        if (!w.send(body.substr(offset, piece)) || !w.pause(every)) return;
      }
      // Reached when the pieces run out before the body does: after 40 bytes and about 24 seconds
      // in the first case, after 153600 bytes and about 30 seconds in the second.
      w.cut_off();
    };
  };
  auto drip = settings();  // the low-speed rule, shortened
  drip.low_speed = {1024, std::chrono::seconds(2)};
  auto long_line = settings();  // a line fast enough for that rule, but too long for its size
  // Any real transfer is faster than one byte per second, so only the total limit can end this
  // case.
  long_line.low_speed = {1, std::chrono::seconds(60)};
  long_line.download_time_base = std::chrono::seconds(1);
  // At 1 GiB per second the body counts as one second, rounded up. With the base of one second
  // that makes the 2 seconds in the error text.
  long_line.download_time_bytes_per_second = 1024u * 1024 * 1024;
  struct Case {
    const char* what;
    UpdaterSettings settings;
    Route route;
    std::string error;
  } cases[] = {
      {"a byte every 600 ms", drip, steady(new_program_, 1, std::chrono::milliseconds(600), 40),
       "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds"},
      {"5 KiB/s over a 2 s limit", long_line, steady(new_program_, 512, std::chrono::milliseconds(100), 300),
       "the transfer did not end within its time limit of 2 seconds"},
  };
  const auto before = installed_state();
  for (const auto& c : cases) {
    primary_.on("/files/corvane-launcher", c.route);
    auto installed = download_and_install(c.settings, offer(), installed_, [](const json&) {});
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_EQ(installed_state(), before) << c.what;
  }

  // A slow line well above the rule gets through.
  auto slow = settings();
  slow.low_speed = {1024, std::chrono::seconds(5)};
  // 16 KiB every 250 ms is about 64 KiB/s, far above the 1024 bytes of the rule; the whole program
  // takes about 4 seconds.
  primary_.on("/files/corvane-launcher", steady(new_program_, 16 * 1024, std::chrono::milliseconds(250), 1000));
  auto installed = download_and_install(slow, offer(), installed_, [](const json&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(installed_), new_program_);
}

TEST_F(Updater, TheDownloadTimeLimitFollowsTheAnnouncedSize) {
  UpdaterSettings s;  // the program's own numbers
  EXPECT_EQ(s.low_speed.bytes_per_second, 1024);
  EXPECT_EQ(s.low_speed.window, std::chrono::seconds(60));
  struct Case {
    std::optional<std::uint64_t> announced;
    // 600 seconds plus the size at 16 KiB per second, rounded up: 30 MiB give 1920 seconds and one
    // byte more gives 1921. An unknown size adds 4096 seconds, as much as 64 MiB would.
    std::chrono::seconds limit;
  } cases[] = {
      {0, std::chrono::seconds(600)},
      {30u * 1024 * 1024, std::chrono::seconds(600 + 1920)},
      {30u * 1024 * 1024 + 1, std::chrono::seconds(600 + 1921)},
      {std::nullopt, std::chrono::seconds(600 + 4096)},
  };
  for (const auto& c : cases) EXPECT_EQ(download_time_limit(s, c.announced), c.limit) << c.announced.value_or(0);
}

TEST_F(Updater, AnUpdateTooLargeIsRefusedAndNothingIsLeftBehind) {
  auto small = settings();
  // 102400 bytes, less than half of the test program.
  small.max_download = 100 * 1024;
  struct Case {
    const char* what;
    UpdaterSettings settings;
    Route route;
    std::string error;
    // Whether any event was reported before the refusal. An announced size is judged before
    // "Started"; without one, the excess shows only while the bytes are counted.
    bool started;
  } cases[] = {
      // Refused on the announced size, before a byte of the body is taken.
      {"10 GB announced", settings(),
       [this](ResponseWriter& w) {
         // The announced size is above the default cap of 536870912 bytes, although the body
         // behind it is small.
         if (w.send_head(200, "OK", {}, 10'000'000'000ull)) w.send(new_program_);
         w.cut_off();
       },
       "the update is larger than 536870912 bytes (announced: 10000000000 bytes)", false},
      {"more than the cap, size not announced", small,
       [this](ResponseWriter& w) {
         if (w.send_head(200, "OK")) w.send(new_program_);
       },
       "the update is larger than 102400 bytes", true},
  };
  const auto before = installed_state();
  for (const auto& c : cases) {
    primary_.on("/files/corvane-launcher", c.route);
    std::vector<json> events;
    auto installed = download_and_install(c.settings, offer(), installed_, [&](const json& e) { events.push_back(e); });
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    // Also shows that the part already received was removed again.
    EXPECT_EQ(installed_state(), before) << c.what;
    EXPECT_EQ(!events.empty(), c.started) << c.what;
  }
}

TEST_F(Updater, TheDownloadGoesIntoAFileBesideTheProgramAsItArrives) {
  // The server sends half, then waits until that half is on disk in the
  // program's folder before it sends the rest.
  const std::size_t half = new_program_.size() / 2;
  std::optional<std::uintmax_t> staged_size;
  primary_.on("/files/corvane-launcher", [&](ResponseWriter& w) {
    if (!w.send_head(200, "OK", {}, new_program_.size()) || !w.send(new_program_.substr(0, half))) return;
    // Waits up to 3000 times 10 ms, about 30 seconds, for the half to appear.
    for (int i = 0; i < 3000 && !staged_size; ++i) {
      for (const auto& entry : fs::directory_iterator(installed_dir_.path())) {
        // The variant with an error code, because a file may vanish between the listing and this
        // call.
        std::error_code ec;
        auto size = fs::file_size(entry.path(), ec);
        // Only the updater's temporary names count, not the installed program. The size must be
        // exactly half, which shows that bytes are written as they come and not held back until
        // the end.
        if (!ec && os::is_replacement_temporary(entry.path().filename().string()) && size == half) staged_size = size;
      }
      if (!staged_size && !w.pause(std::chrono::milliseconds(10))) return;
    }
    w.send(new_program_.substr(half));
  });
  auto installed = download_and_install(settings(), offer(), installed_, [](const json&) {});
  ASSERT_TRUE(installed) << installed.error();
  // Still empty if the half never showed up in time, and then this fails.
  EXPECT_EQ(staged_size, half);
  EXPECT_EQ(installed_state(), (std::map<std::string, std::string>{{"corvane-launcher", new_program_}}));
}

// The program builds its settings from the context's "updater" section; so
// does this test, with the section pointed at the test's hosts and key.
// Only the build for the local service takes the certificate to trust from
// the environment; a release build ignores it and uses the system's store,
// so there the test trusts its server by hand.
void trust_test_server_in_a_release_build(UpdaterSettings& settings) {
  if constexpr (!build::local_service) {
    EXPECT_EQ(settings.ca_file, "");
    // The variable must be set at this point, so callers keep their `ScopedEnv` alive around the
    // call.
    settings.ca_file = std::getenv("CORVANE_LOCAL_SERVICE_CERT");
  }
}

TEST_F(Updater, TheProgramsSettingsComeFromItsConfiguration) {
  AppContext context = build_app_context();
  auto built = updater_settings_for(context, installed_);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(json(built->endpoints), context.configuration.plugins["updater"]["endpoints"]);
  EXPECT_EQ(built->public_key_base64, context.configuration.plugins["updater"]["pubkey"].get<std::string>());
  EXPECT_EQ(built->current_version, context.configuration.version);
  // Empty means that nothing stands in the way of replacing the program.
  EXPECT_EQ(built->cannot_install, "");

  // Set before the settings are built, since a local-service build takes the certificate path from
  // it at that moment.
  test::ScopedEnv trusted("CORVANE_LOCAL_SERVICE_CERT", dir_.at("ca-bundle.pem"));
  context.configuration.plugins["updater"] = {{"endpoints", {primary_.url(feed_path), mirror_.url(feed_path)}},
                                              {"pubkey", key_.public_key_base64}};
  primary_.on(feed_path, answer(200, "OK", feed("0.1.13")));
  auto program = updater_settings_for(context, installed_);
  ASSERT_TRUE(program) << program.error();
  trust_test_server_in_a_release_build(*program);
  auto checked = check_for_update(*program, default_check_timeout);
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(checked->has_value());
  ASSERT_TRUE(download_and_install(*program, **checked, installed_, [](const json&) {}));
  EXPECT_EQ(read_file(installed_), new_program_);

  // The running version is the configuration's too.
  context.configuration.version = "0.1.13";
  auto newer = updater_settings_for(context, installed_);
  ASSERT_TRUE(newer) << newer.error();
  trust_test_server_in_a_release_build(*newer);
  // The feed is unchanged and still offers 0.1.13, which now equals the running version.
  auto none = check_for_update(*newer, default_check_timeout);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // Without the section the error is the same as for a section that has no list.
  context.configuration.plugins = json::object();
  auto missing = updater_settings_for(context, installed_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the updater settings have no list of end points");
}

// A folder holding a copy of the program, on a file system mounted read-only:
// writes fail with EROFS even for root.
class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const fs::path& folder, const std::string& program, const std::string& bytes) : folder_(folder) {
    // Mounted writable first so the program can be put there; only then is it made read-only. A
    // failure is kept in `refusal_` instead of thrown, so the test can skip itself where mounting
    // is not permitted.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
      refusal_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
      return;
    }
    // Set before the second mount, so the destructor also unmounts when only the remount is
    // refused.
    mounted_ = true;
    test::write_file((folder / program).string(), bytes);
    fs::permissions(folder / program, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // A remount sets the flags anew, so those of the first mount are repeated to keep them.
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0)
      refusal_ = std::string("remounting read-only was refused: ") + std::strerror(errno);
  }
  ~ReadOnlyFolder() {
    // Detaches at once even if a file in it is still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& refusal() const { return refusal_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  std::string refusal_;
};

TEST_F(Updater, AProgramThatCannotReplaceItselfLooksForNoUpdate) {
  TempDir system_dir;
  // Declared after `system_dir`, so it is unmounted before the temporary folder is removed.
  ReadOnlyFolder read_only(system_dir.path(), "corvane-launcher", "#!/bin/sh\necho system launcher\n");
  if (!read_only.refusal().empty()) GTEST_SKIP() << "needs a read-only mount: " << read_only.refusal();
  const std::string system_program = system_dir.at("corvane-launcher");

  AppContext context = build_app_context();
  context.configuration.plugins["updater"] = {{"endpoints", {primary_.url(feed_path)}},
                                              {"pubkey", key_.public_key_base64}};
  primary_.on(feed_path, answer(200, "OK", feed("0.1.13")));
  auto built = updater_settings_for(context, system_program);
  // Settings are built even for a program that cannot be replaced; the reason is carried in
  // `cannot_install`.
  ASSERT_TRUE(built) << built.error();
  auto s = *built;
  s.ca_file = dir_.at("ca-bundle.pem");
  // The message names the resolved folder, hence `canonical`.
  EXPECT_EQ(s.cannot_install, "cannot create a file in " + fs::canonical(system_dir.path()).string() +
                                  ": Read-only file system (os error 30)");

  auto checked = check_for_update(s, default_check_timeout);
  ASSERT_TRUE(checked) << checked.error();
  // With `cannot_install` set, the check succeeds without an offer, so the user is not shown an
  // update that could not be installed.
  EXPECT_FALSE(checked->has_value());
  // A good offer is handed in directly, to show that the installation refuses by itself and not
  // only because the check found nothing.
  auto installed = download_and_install(s, offer(), system_program, [](const json&) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), s.cannot_install);
  EXPECT_TRUE(primary_.requested().empty()) << "nothing is asked or downloaded";
  EXPECT_EQ(read_file(system_program), "#!/bin/sh\necho system launcher\n");

  // The per-user copy beside it updates as before.
  auto own = updater_settings_for(context, installed_);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->cannot_install, "");
  // A missing program file has a reason of its own, different from that of a folder that cannot be
  // written.
  EXPECT_EQ(self_update_blocker(installed_dir_.at("no-such-program")),
            "the program file " + installed_dir_.at("no-such-program") +
                " cannot be found: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvane::shell

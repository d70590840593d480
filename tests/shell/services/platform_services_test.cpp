/*
 * Drives the platform operations the way a page does: each test names an origin, a service, an
 * operation and JSON arguments, and `call_and_wait` runs the main loop until the answer is there.
 * The tests share a fixture whose context keeps its data in a temporary folder and whose `emit`
 * collects events. They check values and exact error texts, and for refused calls also that no
 * file was touched. The last test takes an update from a loopback HTTPS server through its
 * required order: a check first, whose answer carries the id that the download needs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/services/platform_services.hpp"
#include "shell/services/service_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::app_origin;
using test::call_and_wait;
using test::read_file;
using test::TempDir;

class PlatformServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.local_data_dir = dir_.path() / "local-data";
    // Called while `call_and_wait` runs the main loop. The thread check shows that events from
    // background work are handed over to the main thread, which is also why `emitted_` needs no
    // lock.
    ctx_.emit = [this](std::string_view event, const json& payload) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread_);
      emitted_.emplace_back(std::string(event), payload);
    };
  }
  TempDir dir_;
  PlatformContext ctx_;
  std::vector<std::pair<std::string, json>> emitted_;
  // Taken when the fixture is built, on the thread that later runs the test body and the loop.
  std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(PlatformServices, GrantedCallsReachTheirServices) {
  const std::string file = dir_.at("games/cvf/live/Data/paths.ini");
  // The temporary folder starts empty, so none of the parents exist and `recursive` is needed. It
  // is an ASSERT because the write below needs the folder.
  ASSERT_TRUE(
      call_and_wait(ctx_, app_origin, "fs", "mkdir", {{"path", dir_.at("games/cvf/live/Data")}, {"recursive", true}}));
  ASSERT_TRUE(call_and_wait(ctx_, app_origin, "fs", "write_file", {{"path", file}, {"data", "[paths]\n"}}));
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "fs", "read_text_file", {{"path", file}}).value(), "[paths]\n");
  // The second part is written with a backslash; the joined path comes back with forward slashes
  // only.
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "path", "join", {{"parts", {dir_.path().string(), "games\\cvf"}}}).value(),
            dir_.at("games/cvf"));
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "path", "resolve_directory", {{"directory", "AppLocalData"}}).value(),
            dir_.at("local-data"));
  // A JSON null is a successful answer here, not a failure: `value()` would throw if the call had
  // returned an error.
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "window", "current_monitor", json::object()).value(), nullptr);

  auto first = call_and_wait(ctx_, app_origin, "event", "listen", {{"event", "download-progress"}});
  auto second = call_and_wait(ctx_, app_origin, "event", "listen", {{"event", "download-progress"}});
  ASSERT_TRUE(first && second);
  // Two listeners of one event get different ids, so `unlisten` can name one of them and leave the
  // other.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(call_and_wait(ctx_, app_origin, "event", "unlisten", {{"event", "download-progress"}, {"id", *first}}));
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "event", "listen", {{"event", "bad name!"}}).error(),
            "invalid event name: bad name!");
}

TEST_F(PlatformServices, RefusedCallsAnswerWithTheirTextAndDoNothing) {
  // The refused calls aim at a real file and a real marker path, so a call that was carried out
  // after all would leave a trace for the checks at the end.
  const std::string victim = dir_.at("precious.txt");
  test::write_file(victim, "keep");
  const std::string marker = dir_.at("marker");
  // A copy that differs in its label only, so the refusal of its case can come from nothing else.
  PlatformContext other_window = ctx_;
  other_window.window_label = "popup";
  struct Case {
    const char* what;
    PlatformContext* ctx;
    const char* origin;
    const char* service;
    const char* operation;
    json args;
    // Two kinds of refusal: "fs.remove not allowed" turns down the operation for this caller,
    // while "program not allowed: sh" comes from an operation that is granted but does not accept
    // that program.
    std::string error;
  } cases[] = {
      {"read_file", &ctx_, app_origin, "fs", "read_file", {{"path", victim}}, "fs.read_file not allowed"},
      {"remove from the web",
       &ctx_,
       "https://attacker.example/",
       "fs",
       "remove",
       {{"path", victim}},
       "fs.remove not allowed"},
      {"write from a development server",
       &ctx_,
       "http://localhost:4200/",
       "fs",
       "write_file",
       {{"path", victim}, {"data", "gone"}},
       "fs.write_file not allowed"},
      {"remove from another window",
       &other_window,
       app_origin,
       "fs",
       "remove",
       {{"path", victim}},
       "fs.remove not allowed"},
      {"kill", &ctx_, app_origin, "shell", "kill", {{"pid", 1}}, "shell.kill not allowed"},
      {"a Unix shell",
       &ctx_,
       app_origin,
       "shell",
       "execute",
       {{"program", "sh"}, {"args", {"-c", "touch " + marker}}},
       "program not allowed: sh"},
      {"touch itself",
       &ctx_,
       app_origin,
       "shell",
       "spawn",
       {{"program", "touch"}, {"args", {marker}}},
       "program not allowed: touch"},
      {"credential from the web", &ctx_, "https://attacker.example/", "credential", "get", json::object(),
       "credential.get not allowed"},
  };
  for (auto& c : cases) {
    auto result = call_and_wait(*c.ctx, c.origin, c.service, c.operation, c.args);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(PlatformServices, AnInterpreterThatCannotStartIsAnError) {
  // No Win32 helper lies next to this test program, so cmd cannot start.
  for (const char* operation : {"execute", "spawn"}) {
    // Unlike `sh`, `cmd` is an accepted program, so the call gets as far as starting it. Both
    // operations must report the failed start as the call's error, not as a result.
    auto result = call_and_wait(ctx_, app_origin, "shell", operation, {{"program", "cmd"}, {"args", {"/c", "ver"}}});
    ASSERT_FALSE(result) << operation;
    EXPECT_TRUE(result.error().starts_with("failed to start cmd: ")) << result.error();
  }
  // The arguments are one string instead of a list. The error speaks of the type and not of the
  // start, so arguments are checked before anything is launched.
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "shell", "execute", {{"program", "cmd"}, {"args", "/c ver"}}).error(),
            "invalid args `args` for operation `shell.execute`: invalid type: string \"/c ver\", expected a sequence");
}

TEST_F(PlatformServices, ArgumentErrorsNameTheKeyAndTheOperationInTheCommandsWording) {
  struct Case {
    const char* service;
    const char* operation;
    // nlohmann::json turns a list of pairs that each begin with a string into an object, so
    // `{{"event", 5}}` is `{"event": 5}`.
    json args;
    const char* key;
    // Only the part after the common prefix. A timeout of 0 is accepted as a number and then fails
    // the range check, which is why its text shows the converted value `0.0`.
    std::string fault;
  } cases[] = {
      {"path", "dirname", json::object(), "path", "operation path.dirname missing required key path"},
      {"event", "listen", {{"event", 5}}, "event", "invalid type: integer `5`, expected a string"},
      {"event", "unlisten", {{"event", "x"}}, "id", "operation event.unlisten missing required key id"},
      {"event", "unlisten", {{"event", "x"}, {"id", 1.5}}, "id", "invalid type: floating point `1.5`, expected i64"},
      {"dialog", "open", {{"directory", "yes"}}, "directory", "invalid type: string \"yes\", expected a boolean"},
      {"updater", "check", {{"timeout", "soon"}}, "timeout", "invalid type: string \"soon\", expected f64"},
      {"updater",
       "check",
       {{"timeout", 0}},
       "timeout",
       "invalid value: floating point `0.0`, expected milliseconds above 0"},
      {"updater",
       "download_and_install",
       {{"event", "u"}},
       "id",
       "operation updater.download_and_install missing required key id"},
      {"updater",
       "download_and_install",
       {{"id", "1"}, {"event", "u"}},
       "id",
       "invalid type: string \"1\", expected i64"},
      {"shell", "spawn", {{"program", "cmd"}}, "args", "operation shell.spawn missing required key args"},
      {"fs", "exists", {{"path", true}}, "path", "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call_and_wait(ctx_, app_origin, c.service, c.operation, c.args);
    ASSERT_FALSE(answer) << c.service << "." << c.operation << " " << c.args.dump();
    // For `unlisten` without an id this gives "invalid args `id` for operation `event.unlisten`:
    // operation event.unlisten missing required key id".
    EXPECT_EQ(answer.error(), "invalid args `" + std::string(c.key) + "` for operation `" + c.service + "." +
                                  c.operation + "`: " + c.fault);
  }
}

TEST_F(PlatformServices, AnUpdateIsCheckedDownloadedInstalledAndHandedOverForTheRestart) {
  auto key = test::make_signing_key(dir_.path(), "release");
  // 200022 bytes: two short script lines, then a long line of `#` that the shell takes for a
  // comment.
  const std::string new_program = "#!/bin/sh\necho 1.0.0\n" + std::string(200000, '#') + "\n";
  test::write_file(dir_.at("artefact"), new_program);
  // The trusted comment must name the version the feed offers, or the installation is refused.
  const std::string signature = test::sign_file(key, dir_.at("artefact"), false, "corvane-launcher 1.0.0");
  // Declared before it is filled because the handler calls `server->url()`. The first request
  // comes only after the assignment, so the handler finds the pointer set.
  std::unique_ptr<test::TestHttpsServer> server;
  server = std::make_unique<test::TestHttpsServer>([&](const test::RecordedRequest& request, test::ResponseWriter& w) {
    // Any other path gets the feed, so this test does not prove which path the check asks for.
    if (request.target == "/files/launcher") return (void)w.respond(200, "OK", new_program);
    json platforms = {{"linux-x86_64", {{"url", server->url("/files/launcher")}, {"signature", signature}}}};
    w.respond(200, "OK", json{{"version", "1.0.0"}, {"platforms", platforms}}.dump());
  });
  const std::string program = dir_.at("bin/corvane-launcher");
  test::write_file(program, "old");
  ctx_.program_path = program;
  ctx_.updater.endpoints = {server->url("/apis/launcher/1/get-launcher-versions")};
  ctx_.updater.public_key_base64 = key.public_key_base64;
  ctx_.updater.ca_file = server->ca_file();
  std::vector<fs::path> restarts;
  // Only records the path, so the test can see that the hand-over happened exactly once without a
  // restart.
  ctx_.on_update_installed = [&](const fs::path& installed) { restarts.push_back(installed); };

  auto offer = call_and_wait(ctx_, app_origin, "updater", "check", {{"timeout", 8000}});
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ((*offer)["available"], true);
  EXPECT_EQ((*offer)["version"], "1.0.0");
  // The test sets no running version; this one comes with the context.
  EXPECT_EQ((*offer)["currentVersion"], "0.1.12");
  // The feed has no notes, and the key is then left out instead of being null.
  EXPECT_FALSE(offer->contains("body"));

  // A refused event name must not use up the offer: the same id is used again below and has to
  // work.
  auto bad_event = call_and_wait(ctx_, app_origin, "updater", "download_and_install",
                                 {{"id", (*offer)["id"]}, {"event", "no spaces allowed"}});
  EXPECT_EQ(bad_event.error(), "invalid event name: no spaces allowed");
  EXPECT_EQ(call_and_wait(ctx_, app_origin, "updater", "download_and_install", {{"id", 999}, {"event", "u"}}).error(),
            "unknown update: check for updates first");

  auto done = call_and_wait(ctx_, app_origin, "updater", "download_and_install",
                            {{"id", (*offer)["id"]}, {"event", "updater-download-1"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, nullptr);
  EXPECT_EQ(read_file(program), new_program);
  EXPECT_EQ(restarts, std::vector<fs::path>{program});
  // Every event reached the page in order, on the main thread.
  ASSERT_GE(emitted_.size(), 3u);
  // `emitted_` covers the whole test, so an event from the refused attempts, such as one named
  // "u", would show up here.
  for (const auto& [event, payload] : emitted_) EXPECT_EQ(event, "updater-download-1");
  EXPECT_EQ(emitted_.front().second["event"], "Started");
  EXPECT_EQ(emitted_.front().second["data"]["contentLength"], new_program.size());
  EXPECT_EQ(emitted_.back().second["event"], "Finished");
}

}  // namespace
}  // namespace corvane::shell

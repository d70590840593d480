#include "wine/win32_helper_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "wine/helper_protocol.hpp"
#include "os/process.hpp"
#include "os/system_error.hpp"

namespace corvane::wine {

namespace {

using nlohmann::json;

// A file for the helper's answer inside the prefix's C:\windows\temp, which
// every prefix maps, whatever other drives it has.
class ResponseFile {
 public:
  explicit ResponseFile(const std::string& prefix) {
    const std::string folder = prefix + "/drive_c/windows/temp";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string pattern = folder + "/corvane-helper-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = os::last_system_error_text();
      return;
    }
    ::close(fd);
    unix_path_ = pattern;
    windows_path_ = "C:\\windows\\temp\\" + std::filesystem::path(pattern).filename().string();
  }
  ~ResponseFile() {
    if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
  }
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

  const std::string& error() const { return error_; }
  const std::string& windows_path() const { return windows_path_; }
  std::string content() const {
    std::ifstream in(unix_path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string unix_path_;
  std::string windows_path_;
  std::string error_;
};

constexpr std::string_view no_answer = "the Win32 helper gave no answer under Wine (";

HelperFailure plain(std::string text) { return HelperFailure{std::move(text), false}; }

}  // namespace

namespace {

std::expected<json, HelperFailure> call_once(const WineWorld& world, const std::string& verb, const json& request,
                                             const std::string& working_dir, bool bounded) {
  const WineStep step(world);
  if (auto prepared = prepare_wine_prefix(world); !prepared) return std::unexpected(plain(prepared.error()));
  ResponseFile response(world.prefix);
  if (!response.error().empty())
    return std::unexpected(plain("no file for the Win32 helper's answer: " + response.error()));

  os::ProcessOptions options;
  // cmd and what it starts are the user's programs, not steps of ours.
  options.extra_env = verb == "run-cmd" ? program_environment(world) : wine_environment(world);
  options.working_dir = working_dir;
  // No pipes: processes that Wine starts on the way may outlive the call.
  options.output = os::ChildOutput::discard;
  // A helper that hangs is ended, so that no late registry write lands
  // after its caller has been told that it failed.
  if (bounded) {
    options.wait_limit = world.step_limit;
    options.kill_at_limit = true;
    options.own_process_group = true;
  }
  const std::string encoded_request = base64_encode(request.dump(-1, ' ', false, json::error_handler_t::replace));
  // A Windows command line holds at most 32767 characters.
  constexpr std::size_t request_limit = 30000;
  if (encoded_request.size() > request_limit)
    return std::unexpected(plain("the request is too long for the Win32 helper"));
  const auto ran =
      os::run_process(world.wine, {world.helper, verb, encoded_request, base64_encode(response.windows_path())},
                      options);
  if (!ran) return std::unexpected(plain("Wine cannot be started: " + ran.error()));
  if (ran->still_running) {
    // The helper's process group is ended, and with it what Wine started for
    // it: nothing of the call lands in the prefix after the answer. A game
    // that runs in the prefix goes on.
    end_idle_wine_server(world);
    return std::unexpected(
        plain("the Win32 helper did not answer within " + limit_text(world.step_limit) + " under Wine"));
  }

  const std::string answer = response.content();
  const json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_object() && parsed.contains("ok")) return parsed["ok"];
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
    return std::unexpected(HelperFailure{parsed["error"].get<std::string>(), true});
  const std::string how =
      ran->signal != 0 ? "signal " + std::to_string(ran->signal) : "exit code " + std::to_string(ran->exit_code);
  return std::unexpected(plain(std::string(no_answer) + how + ")"));
}

}  // namespace

std::expected<json, HelperFailure> call_win32_helper(const WineWorld& world, const std::string& verb,
                                                     const json& request, const std::string& working_dir,
                                                     bool bounded) {
  auto answer = call_once(world, verb, request, working_dir, bounded);
  // Wine now and then ends a program on a prefix it is still bringing up
  // before the program ran. The helper's queries and registry writes may run
  // again without harm; a command line may not.
  if (!answer && !answer.error().from_operation && answer.error().text.starts_with(no_answer) && verb != "run-cmd")
    answer = call_once(world, verb, request, working_dir, bounded);
  return answer;
}

std::expected<json, HelperFailure> call_win32_helper(const std::filesystem::path& data_folder, const std::string& verb,
                                                     const json& request, const std::string& working_dir,
                                                     bool bounded) {
  const auto world = find_wine_world(data_folder);
  if (!world) return std::unexpected(plain(world.error()));
  return call_win32_helper(*world, verb, request, working_dir, bounded);
}

}  // namespace corvane::wine

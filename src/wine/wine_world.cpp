#include "wine/wine_world.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/result.hpp"
#include "wine/embedded_helper.hpp"
#include "wine/helper_protocol.hpp"
#include "os/private_folder.hpp"
#include "os/process.hpp"
#include "os/user_folders.hpp"
#include "os/system_error.hpp"

namespace corvane::wine {

namespace {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string exit_description(const os::ProcessResult& result) {
  if (result.signal != 0) return "ended by signal " + std::to_string(result.signal);
  return "exit code " + std::to_string(result.exit_code);
}

// An exclusive lock on a file in the prefix, released when it goes.
class PrefixLock {
 public:
  explicit PrefixLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~PrefixLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Wine writes the time stamp once a prefix is set up; the registry files
// appear only when the Wine server first saves them.
// A set-up that ran past its limit leaves this mark: what wineboot had
// written by then is not a usable prefix.
constexpr const char* incomplete_mark = "/.corvane-setup-incomplete";

bool prefix_is_initialised(const std::string& prefix) {
  std::error_code ec;
  if (std::filesystem::exists(prefix + incomplete_mark, ec)) return false;
  return std::filesystem::is_regular_file(prefix + "/.update-timestamp", ec) ||
         std::filesystem::is_regular_file(prefix + "/system.reg", ec);
}

}  // namespace

std::string default_wine_prefix(const std::filesystem::path& data_folder) {
  std::string prefix = environment_value("WINEPREFIX");
  if (!prefix.empty()) return prefix;
  return (data_folder / "wineprefix").string();
}

std::string default_helper_path() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto folder = ec ? std::filesystem::current_path(ec) : program.parent_path();
  return (folder / "binaries" / "win32" / helper_program_name).string();
}

Result<WineWorld> find_wine_world(const std::filesystem::path& data_folder) {
  WineWorld world;
  auto wine = os::find_program("wine");
  if (!wine) return std::unexpected(std::string("Wine is not installed (no wine program in PATH)"));
  auto wineserver = os::find_program("wineserver");
  if (!wineserver) return std::unexpected(std::string("Wine is not installed completely (no wineserver program in PATH)"));
  world.wine = *wine;
  world.wineserver = *wineserver;
  world.prefix = default_wine_prefix(data_folder);
  if (const auto limit = std::atoll(environment_value("CORVANE_WINE_STEP_LIMIT_MS").c_str()); limit > 0)
    world.setup_limit = world.step_limit = std::chrono::milliseconds(limit);
  auto helper = usable_helper_path(data_folder);
  if (!helper) return std::unexpected(helper.error());
  world.helper = *helper;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(world.helper, ec))
    return std::unexpected("the launcher's Win32 helper is missing (" + world.helper + ")");
  return world;
}

std::vector<std::string> wine_environment(const WineWorld& world) {
  return {"WINEPREFIX=" + world.prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
}

std::vector<std::string> program_environment(const WineWorld& world) { return {"WINEPREFIX=" + world.prefix}; }

Result<void> prepare_wine_prefix(const WineWorld& world) {
  std::error_code ec;
  // A new prefix is private whatever the umask; one that is there (the
  // user's own WINEPREFIX) keeps its mode.
  if (!std::filesystem::exists(world.prefix, ec)) {
    if (auto made = os::make_private_folder(world.prefix); !made)
      return std::unexpected("the Wine prefix " + world.prefix + " cannot be created: " + made.error());
  }
  // Wine refuses a prefix of another user; say so rather than fail later.
  struct stat owner {};
  if (::stat(world.prefix.c_str(), &owner) == 0 && owner.st_uid != ::geteuid())
    return std::unexpected("the Wine prefix " + world.prefix + " belongs to another user");

  os::ProcessOptions quiet;
  quiet.extra_env = wine_environment(world);
  // The server must not hold our pipes open: it outlives the call.
  quiet.output = os::ChildOutput::discard;
  quiet.wait_limit = world.step_limit;
  quiet.kill_at_limit = true;
  const auto server = os::run_process(
      world.wineserver, {"-p" + std::to_string(wine_server_persistence.count())}, quiet);
  if (!server) return std::unexpected("the Wine server cannot be started: " + server.error());
  if (server->still_running)
    return std::unexpected("the Wine server did not start within " + limit_text(world.step_limit));
  // Exit code 2: a server already runs for this prefix.
  if (server->exit_code != 0 && server->exit_code != 2)
    return std::unexpected("the Wine server cannot be started (" + exit_description(*server) + ")");

  if (prefix_is_initialised(world.prefix)) return {};
  PrefixLock lock(world.prefix + "/.corvane-setup.lock");
  if (!lock.held()) return std::unexpected("the Wine prefix " + world.prefix + " cannot be locked: " + os::last_system_error_text());
  if (prefix_is_initialised(world.prefix)) return {};
  // Not captured: the services wineboot starts keep its output open for as
  // long as the Wine server runs.
  quiet.wait_limit = world.setup_limit;
  const auto booted = os::run_process(world.wine, {"wineboot.exe", "--init"}, quiet);
  if (!booted) return std::unexpected("the Wine prefix " + world.prefix + " cannot be set up: " + booted.error());
  if (booted->still_running) {
    // What wineboot started lives on in the Wine server: end all of it, so
    // that the next attempt starts from a quiet prefix.
    os::ProcessOptions stop = quiet;
    stop.wait_limit = world.step_limit;
    (void)os::run_process(world.wineserver, {"-k"}, stop);
    (void)os::run_process(world.wineserver, {"-w"}, stop);
    // The next attempt sets the prefix up again rather than take it as done.
    if (const int mark = ::open((world.prefix + incomplete_mark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); mark >= 0)
      ::close(mark);
    return std::unexpected("the Wine prefix " + world.prefix + " was not set up within " +
                           limit_text(world.setup_limit));
  }
  std::filesystem::remove(world.prefix + incomplete_mark, ec);
  if (!booted->succeeded() || !prefix_is_initialised(world.prefix))
    return std::unexpected("the Wine prefix " + world.prefix + " cannot be set up (wineboot: " +
                           exit_description(*booted) + ")");
  return {};
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  std::string text = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
  while (text.back() == '0') text.pop_back();
  return text + " s";
}

}  // namespace corvane::wine

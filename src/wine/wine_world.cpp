#include "wine/wine_world.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "corvane/build_config.hpp"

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
// A set-up of ours notes first what the folder held before it (the user's
// own files, or nothing in a new prefix), and marks the prefix ready once it
// has finished.
constexpr const char* started_list = "/.corvane-setup-started";
constexpr const char* ready_mark = "/.corvane-ready";
constexpr const char* lock_name = "/.corvane-setup.lock";

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The files wineboot leaves in a prefix it has made.
bool wine_made(const std::string& prefix) {
  std::error_code ec;
  return std::filesystem::is_regular_file(prefix + "/.update-timestamp", ec) ||
         std::filesystem::is_regular_file(prefix + "/system.reg", ec);
}

bool prefix_is_initialised(const std::string& prefix) {
  if (exists(prefix + ready_mark)) return true;
  if (exists(prefix + started_list) || exists(prefix + incomplete_mark)) return false;
  return wine_made(prefix);
}

bool write_mark(const std::string& path, const std::string& content = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && written;
}

bool is_ours(const std::string& name) {
  return "/" + name == started_list || "/" + name == ready_mark || "/" + name == lock_name ||
         "/" + name == incomplete_mark;
}

// Notes what the folder holds before our first set-up in it.
bool note_what_was_there(const std::string& prefix) {
  std::string names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(prefix, ec))
    if (!is_ours(entry.path().filename().string())) names += entry.path().filename().string() + "\n";
  return !ec && write_mark(prefix + started_list, names);
}

// Removes what a set-up of ours that never finished left: everything that
// was not there before it (nothing of the user's is touched).
Result<void> remove_unfinished_setup(const std::string& prefix) {
  std::ifstream list(prefix + started_list);
  std::vector<std::string> kept;
  for (std::string name; std::getline(list, name);) kept.push_back(name);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(prefix, ec)) {
    const std::string name = entry.path().filename().string();
    if (is_ours(name) || std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    std::filesystem::remove_all(entry.path(), ec);
    if (ec) break;
  }
  if (ec) return std::unexpected("the Wine prefix " + prefix + " cannot be set up again: " + os::system_error_text(ec));
  return {};
}

// A set-up step of ours in the prefix: the launcher's Wine settings, output
// discarded (what it starts may outlive it and hold our pipes open), and its
// whole process group ended at `limit`.
os::ProcessOptions setup_step(const WineWorld& world, std::chrono::milliseconds limit) {
  os::ProcessOptions quiet;
  quiet.extra_env = wine_environment(world);
  quiet.output = os::ChildOutput::discard;
  quiet.wait_limit = limit;
  quiet.kill_at_limit = true;
  quiet.own_process_group = true;
  return quiet;
}

Result<void> start_wine_server(const WineWorld& world) {
  const auto server = os::run_process(world.wineserver, {"-p" + std::to_string(wine_server_persistence.count())},
                                      setup_step(world, world.step_limit));
  if (!server) return std::unexpected("the Wine server cannot be started: " + server.error());
  if (server->still_running) {
    // Its daemon may have started by now, in a session of its own.
    end_idle_wine_server(world);
    return std::unexpected("the Wine server did not start within " + limit_text(world.step_limit));
  }
  // Exit code 2: a server already runs for this prefix.
  if (server->exit_code != 0 && server->exit_code != 2)
    return std::unexpected("the Wine server cannot be started (" + exit_description(*server) + ")");
  return {};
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
  if (!wineserver)
    return std::unexpected(std::string("Wine is not installed completely (no wineserver program in PATH)"));
  world.wine = *wine;
  world.wineserver = *wineserver;
  world.prefix = default_wine_prefix(data_folder);
  // A test setting: a release build keeps its limits whatever the environment says.
  if constexpr (build::local_service) {
    if (const auto limit = std::atoll(environment_value("CORVANE_WINE_STEP_LIMIT_MS").c_str()); limit > 0)
      world.setup_limit = world.step_limit = std::chrono::milliseconds(limit);
  }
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
  const WineStep step(world);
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

  if (prefix_is_initialised(world.prefix)) return start_wine_server(world);
  PrefixLock lock(world.prefix + lock_name);
  if (!lock.held())
    return std::unexpected("the Wine prefix " + world.prefix + " cannot be locked: " + os::last_system_error_text());
  if (prefix_is_initialised(world.prefix)) return start_wine_server(world);
  if (exists(world.prefix + started_list)) {
    // A set-up of ours that never finished: Wine does not take up a half-made
    // prefix again (wineboot fails on it), so what it made goes, with nothing
    // of Wine's still running for it, and the set-up starts from the start.
    end_prefix_wine(world);
    if (auto removed = remove_unfinished_setup(world.prefix); !removed) return removed;
  } else if (!note_what_was_there(world.prefix)) {
    return std::unexpected("the Wine prefix " + world.prefix + " cannot be set up: " + os::last_system_error_text());
  }
  if (auto server = start_wine_server(world); !server) return server;
  // The services wineboot starts keep its output open for as long as the
  // Wine server runs.
  const auto booted = os::run_process(world.wine, {"wineboot.exe", "--init"}, setup_step(world, world.setup_limit));
  if (!booted) return std::unexpected("the Wine prefix " + world.prefix + " cannot be set up: " + booted.error());
  if (booted->still_running) {
    // What wineboot started lives on in the Wine server: end all of it, so
    // that the next attempt starts from a quiet prefix. Nothing else runs in
    // a prefix whose set-up has not finished: every start of a program
    // waits for the set-up first.
    end_prefix_wine(world);
    // The next attempt sets the prefix up again rather than take it as done.
    write_mark(world.prefix + incomplete_mark);
    return std::unexpected("the Wine prefix " + world.prefix + " was not set up within " +
                           limit_text(world.setup_limit));
  }
  if (!booted->succeeded() || !wine_made(world.prefix))
    return std::unexpected("the Wine prefix " + world.prefix +
                           " cannot be set up (wineboot: " + exit_description(*booted) + ")");
  if (!write_mark(world.prefix + ready_mark))
    return std::unexpected("the Wine prefix " + world.prefix + " cannot be set up: " + os::last_system_error_text());
  std::filesystem::remove(world.prefix + incomplete_mark, ec);
  std::filesystem::remove(world.prefix + started_list, ec);
  return {};
}

void end_prefix_wine(const WineWorld& world) {
  os::ProcessOptions stop;
  stop.extra_env = wine_environment(world);
  stop.output = os::ChildOutput::discard;
  // Ending Wine takes a moment on a busy machine, whatever the steps' limit.
  stop.wait_limit = std::max<std::chrono::milliseconds>(world.step_limit, std::chrono::seconds(30));
  stop.kill_at_limit = true;
  for (int round = 0; round < 3; ++round) {
    // The server ends every process of its prefix, then itself.
    (void)os::run_process(world.wineserver, {"-k"}, stop);
    (void)os::run_process(world.wineserver, {"-w"}, stop);
    // A Wine program still on its way in has no server yet and may bring up
    // a new one: those are ended one by one.
    auto left = wine_processes_of_prefix(world.prefix);
    if (left.empty()) return;
    for (const int pid : left) ::kill(pid, SIGKILL);
    for (int check = 0; check < 100 && !left.empty(); ++check) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = wine_processes_of_prefix(world.prefix);
    }
  }
}

namespace {

// The threads of this process that are inside a Wine step, by prefix.
std::mutex steps_mutex;
std::map<std::string, int> steps_running;
thread_local int step_depth = 0;

bool is_wine_server(int pid) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && program.filename().string().starts_with("wineserver");
}

}  // namespace

WineStep::WineStep(const WineWorld& world) : prefix_(world.prefix) {
  if (step_depth++ > 0) return;
  const std::lock_guard lock(steps_mutex);
  ++steps_running[prefix_];
}

WineStep::~WineStep() {
  if (--step_depth > 0) return;
  const std::lock_guard lock(steps_mutex);
  if (--steps_running[prefix_] == 0) steps_running.erase(prefix_);
}

void end_idle_wine_server(const WineWorld& world) {
  // Held until the server has ended: no step of ours starts meanwhile.
  const std::lock_guard lock(steps_mutex);
  const auto step = steps_running.find(world.prefix);
  const int other_steps = (step == steps_running.end() ? 0 : step->second) - (step_depth > 0 ? 1 : 0);
  if (other_steps > 0) return;
  const auto running = wine_processes_of_prefix(world.prefix);
  if (!std::all_of(running.begin(), running.end(), is_wine_server)) return;
  end_prefix_wine(world);
}

std::vector<int> wine_processes_of_prefix(const std::string& prefix) {
  std::vector<int> found;
  const std::string wanted = "WINEPREFIX=" + prefix;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    if (pid == ::getpid()) continue;
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    // A process that has ended (a zombie) has no program any more.
    std::error_code link_ec;
    const auto program = std::filesystem::read_symlink(entry.path() / "exe", link_ec).filename().string();
    if (link_ec || program.find("wine") == std::string::npos) continue;
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ_file, variable, '\0')) {
      if (variable == wanted) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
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

/*
 * Starts a session bus and a keyring daemon as child processes and points this process's
 * environment at them. The order matters because children inherit the environment: the folders
 * come first, then the bus, whose printed address must be set before the keyring starts and looks
 * for it. The constructor returns only once the Secret Service name has an owner on that bus. The
 * destructor stops the keyring before the bus it is connected to.
 */
#include "shell/services/keyring_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/services/service_test_support.hpp"

extern char** environ;

namespace corvane::test {
namespace {

// Starts `argv` with stdin and stdout connected to the given descriptors.
pid_t start(const std::vector<std::string>& argv, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 lose the close-on-exec flag, so the child keeps 0 and 1 while the
  // O_CLOEXEC pipe ends close.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<char*> raw;
  for (const auto& item : argv) raw.push_back(const_cast<char*>(item.c_str()));
  raw.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno.
  int failed = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void stop(pid_t pid) {
  // A pid of -1 would make kill() signal every process this user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows 200 waits of 10 ms, about two seconds, before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

KeyringSession::KeyringSession() {
  const std::string home = home_.path().string();
  for (const char* folder : {"/run", "/data", "/config", "/cache"}) ::mkdir((home + folder).c_str(), 0700);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);

  int address_pipe[2];
  if (::pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  bus_ = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, -1, address_pipe[1]);
  ::close(address_pipe[1]);
  // With the parent's write end closed, the read ends at the newline or when the daemon exits.
  char c;
  while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') bus_address_ += c;
  ::close(address_pipe[0]);
  if (bus_address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

  // A password on stdin creates and unlocks the login keyring (an empty one
  // leaves it uncreated, and the keyring would then ask on a display).
  int password_pipe[2];
  if (::pipe2(password_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string password = "corvane-test";
  // Twelve bytes fit in the pipe's buffer, so this does not block although no reader has started
  // yet.
  if (::write(password_pipe[1], password.data(), password.size()) != static_cast<ssize_t>(password.size()))
    throw std::runtime_error("cannot hand the keyring its password");
  ::close(password_pipe[1]);
  keyring_ = start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"}, password_pipe[0], -1);
  ::close(password_pipe[0]);

  for (int i = 0; i < 500; ++i) {
    auto owner = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    if (owner.output.find("boolean true") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A constructor that throws never reaches the destructor, so both children are stopped here.
  stop(keyring_);
  stop(bus_);
  throw std::runtime_error("the keyring did not come up on the private bus");
}

KeyringSession::~KeyringSession() {
  stop(keyring_);
  stop(bus_);
}

}  // namespace corvane::test

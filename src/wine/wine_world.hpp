// The games' world on Linux: Wine, the launcher's Wine prefix and our Win32
// helper program. Every operation here runs Wine processes; none keeps state
// in the launcher between calls (the Wine server itself stays up a while).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::wine {

// A new prefix takes tens of seconds on a busy machine; a helper call on a
// set-up prefix a few seconds at most.
inline constexpr std::chrono::milliseconds default_setup_limit{std::chrono::minutes(5)};
inline constexpr std::chrono::milliseconds default_step_limit{std::chrono::seconds(90)};

struct WineWorld {
  std::string wine;        // the wine program
  std::string wineserver;  // the wineserver program
  std::string prefix;      // the Wine prefix folder
  std::string helper;      // our Win32 helper (.exe)
  // Time limits of the Wine steps: setting up a new prefix (wineboot), and
  // any other single Wine process (the Wine server's start, one helper call).
  // A step past its limit is ended and fails with a text that says so.
  std::chrono::milliseconds setup_limit = default_setup_limit;
  std::chrono::milliseconds step_limit = default_step_limit;
};

// How long the Wine server stays up after its last Wine process has ended,
// so that the next call does not pay for a Wine start.
inline constexpr std::chrono::seconds wine_server_persistence{120};

// WINEPREFIX when set, else "wineprefix" in the launcher's data folder (the
// start-up context's local-data folder, which every caller passes in).
std::string default_wine_prefix(const std::filesystem::path& data_folder);
// A build's helper next to the running program, for programs that carry none
// (the tests; the launcher carries its own, see embedded_helper.hpp):
// <program folder>/binaries/win32/corvane-win32-helper.exe.
std::string default_helper_path();

// Wine from PATH, the default prefix and helper, the default time limits
// (in the local build only, CORVANE_WINE_STEP_LIMIT_MS, when set to a
// positive number of milliseconds, replaces both; the tests use it). Error:
// a reason in plain words (Wine missing, helper missing), without a command
// prefix.
Result<WineWorld> find_wine_world(const std::filesystem::path& data_folder);

// NAME=value entries for every Wine process of ours: the prefix, no debug
// output, and neither the Mono and Gecko installers nor desktop menu entries.
std::vector<std::string> wine_environment(const WineWorld& world);
// NAME=value entries for the Wine process that starts the user's programs
// (games, installers, cmd lines): the prefix only. Those programs get the
// user's own Wine settings (WINEDLLOVERRIDES, WINEDEBUG) as the user set
// them, or none; Wine hands a program its parent's WINEDLLOVERRIDES whatever
// the parent's Windows environment says, so this is where they are chosen.
std::vector<std::string> program_environment(const WineWorld& world);

// Makes the prefix usable: the folder exists, a Wine server with our
// persistence runs for it, and a new prefix is initialised (wineboot, once,
// under a lock, tens of seconds). What a set-up that never finished (ended
// at its limit) left is removed before the next one starts; what the folder
// held before the first set-up (the user's own files) stays. Error: a reason
// in plain words.
Result<void> prepare_wine_prefix(const WineWorld& world);

// Ends every Wine process of the world's prefix, its Wine server included,
// and waits for their end. Only for a prefix in which nothing of the user's
// can run: one whose set-up has not finished.
void end_prefix_wine(const WineWorld& world);

// A Wine step of ours in the world's prefix (a helper call, the Wine
// server's start, a set-up), for as long as it runs; steps nest.
class WineStep {
 public:
  explicit WineStep(const WineWorld& world);
  ~WineStep();
  WineStep(const WineStep&) = delete;
  WineStep& operator=(const WineStep&) = delete;

 private:
  std::string prefix_;
};

// After a step of ours was ended at its limit (run_process killed its process
// group, with what Wine started for it as its children): ends the prefix's
// Wine server too, but only when nothing else of the prefix runs, neither a
// Wine process other than the server (a game, an installer, the user's own
// Wine) nor another step of this process. A running game keeps its server.
void end_idle_wine_server(const WineWorld& world);

// Our processes of Wine (its server, its loader, the programs it runs) whose
// environment names `prefix` as their WINEPREFIX.
std::vector<int> wine_processes_of_prefix(const std::string& prefix);

// "1.5 s", "250 ms": a time limit as the error texts show it.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace corvane::wine

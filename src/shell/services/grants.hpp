// The judge that every platform call of the page passes before any service
// code runs, and the scopes that an operation's grant admits. Which
// operations the window `main` may call is written once, in the operation
// table (platform_services.cpp), from which main_window_grants() is made.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace corvane::shell {

// Pages served under the window's own scheme ("corvane:") are local content;
// no other origin is.
bool is_local_content(std::string_view origin_uri);

struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local_content = false;
};

// A program the shell service may start: the name the page passes and the
// program started for it.
struct ProgramEntry {
  std::string name;
  std::string program;
  bool any_arguments = false;
};

// Path patterns may start with one of the known-folder variables below; a
// trailing "/**" takes in everything beneath, and "**" alone any path.
inline constexpr std::string_view local_data_variable = "$APPLOCALDATA";
inline constexpr std::string_view documents_variable = "$DOCUMENT";

struct Scope {
  std::vector<std::string> allow_paths;
  std::vector<std::string> deny_paths;
  std::vector<ProgramEntry> allow_programs;
  std::vector<ProgramEntry> deny_programs;
};

// What an operation's grant admits besides the call itself.
enum class Grant {
  call,         // the call alone
  interpreter,  // the program "cmd": the games' world's command interpreter
  read_files,   // the paths named by the call ("path", "from", "to")
  write_files,
};

struct GrantRow {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  Grant grant = Grant::call;
};

struct GrantTable {
  // Keyed by "service.operation".
  std::map<std::string, std::vector<GrantRow>> grants;
  std::map<std::string, std::vector<GrantRow>> denials;
  std::map<Grant, Scope> scopes;
  std::map<std::string, Scope> service_scopes;
};

// The scopes of the grants, without any operation: the table that
// main_window_grants() fills from the operation table.
GrantTable grant_scopes();

// Grants `service.operation` to the window `window_label` with local content.
void grant_to_window(GrantTable& table, std::string_view window_label, std::string_view service,
                     std::string_view operation, Grant grant);

struct KnownFolders {
  std::string local_data;
  // The games' documents folder (where a game reads its engine.cfg).
  std::string documents;
  // The user's own documents folder; guarded like the other folders.
  std::string user_documents;
  // The games' world's drive roots (drive_c ...); guarded like roots.
  std::vector<std::string> drive_roots;
};

// What a judged call may touch: the program to start for a shell call.
struct Admission {
  Scope scope;
  std::optional<std::string> program;
};

bool glob_matches(std::string_view pattern, std::string_view text);
bool path_pattern_matches(std::string_view pattern, std::string_view path, const KnownFolders& folders);

// Steps: the operation's rows, then the paths of a file-system call
// ("path", "from", "to") and the program of a shell call ("program").
Result<Admission> judge_call(const GrantTable& table, const KnownFolders& folders, const Caller& caller,
                             std::string_view service, std::string_view operation, const nlohmann::json& args);

std::string operation_not_allowed_text(std::string_view service, std::string_view operation);
std::string forbidden_path_text(std::string_view path);
std::string program_not_allowed_text(std::string_view program);

}  // namespace corvane::shell

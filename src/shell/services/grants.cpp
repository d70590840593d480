/*
 * Decides whether a page's call may run and what it may touch. grant_scopes builds a table of
 * scopes and grant_to_window adds rows to it under "service.operation" keys. judge_call then reads
 * that table: denials first, then matching grants, whose scopes are joined with the service's own,
 * and finally the path or program arguments against that union. The result is an Admission
 * carrying the joined scope, or an error text. Nothing is stored here; the table belongs to the
 * caller.
 */
#include "shell/services/grants.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "lib/argument_reader.hpp"

namespace corvane::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Empty parts are dropped, so "/a//b/" and "a/b" both give a, b. The leading slash is lost as
// well, which is why path_pattern_matches compares absoluteness separately.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool components_match(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string>& path,
                      std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t skip = i; skip <= path.size(); ++skip)
      if (components_match(pattern, p + 1, path, skip)) return true;
    return false;
  }
  // Other patterns are matched within one component, so a "*" does not cross a slash.
  return i < path.size() && glob_matches(pattern[p], path[i]) && components_match(pattern, p + 1, path, i + 1);
}

std::string expand_variable(std::string_view pattern, const KnownFolders& folders) {
  auto expand = [&](std::string_view variable, const std::string& folder) -> std::optional<std::string> {
    if (!pattern.starts_with(variable)) return std::nullopt;
    auto rest = pattern.substr(variable.size());
    // The variable must be a whole first component. If more text follows it directly, the pattern
    // is not expanded and stays literal.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return folder + std::string(rest);
  };
  if (auto expanded = expand(local_data_variable, folders.local_data)) return *expanded;
  if (auto expanded = expand(documents_variable, folders.documents)) return *expanded;
  return std::string(pattern);
}

bool row_applies(const GrantRow& row, const Caller& caller) {
  // Content that is not local matches no row, neither a denial nor a grant. judge_call then finds
  // nothing that admits it and refuses.
  if (!caller.local_content) return false;
  for (const auto& pattern : row.window_patterns)
    if (glob_matches(pattern, caller.window_label)) return true;
  for (const auto& pattern : row.webview_patterns)
    if (glob_matches(pattern, caller.webview_label)) return true;
  return false;
}

// Joins without removing duplicates; the lists are only searched for a match, so repeats do not
// change an answer.
void append(Scope& into, const Scope& from) {
  into.allow_paths.insert(into.allow_paths.end(), from.allow_paths.begin(), from.allow_paths.end());
  into.deny_paths.insert(into.deny_paths.end(), from.deny_paths.begin(), from.deny_paths.end());
  into.allow_programs.insert(into.allow_programs.end(), from.allow_programs.begin(), from.allow_programs.end());
  into.deny_programs.insert(into.deny_programs.end(), from.deny_programs.begin(), from.deny_programs.end());
}

bool path_allowed(const Scope& scope, const KnownFolders& folders, std::string_view path) {
  auto matches_any = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return path_pattern_matches(pattern, path, folders); });
  };
  // A deny match wins over any allow match, and an empty allow list refuses every path.
  return matches_any(scope.allow_paths) && !matches_any(scope.deny_paths);
}

}  // namespace

bool is_local_content(std::string_view origin_uri) {
  auto colon = origin_uri.find(':');
  if (colon == std::string_view::npos) return false;
  return lower(origin_uri.substr(0, colon)) == "corvane";
}

GrantTable grant_scopes() {
  GrantTable table;
  const ProgramEntry cmd{"cmd", "cmd", true};
  // The interpreter grant admits a single program name; judge_call refuses any other unless
  // another scope in the union allows it.
  table.scopes[Grant::interpreter].allow_programs = {cmd};
  for (Grant files : {Grant::read_files, Grant::write_files}) table.scopes[files].allow_paths = {"**"};

  // The file-system service's own scope names the local-data and documents
  // folders, but a call's scope is the union of its grant's and its
  // service's, and the files grants above allow "**": a file operation
  // reaches any path, as the install folder and an imported game's folder may
  // lie on any drive. No deny entry narrows it.
  const std::string local_data(local_data_variable);
  const std::string documents(documents_variable);
  table.service_scopes["fs"].allow_paths = {local_data, local_data + "/**", documents, documents + "/**"};
  return table;
}

void grant_to_window(GrantTable& table, std::string_view window_label, std::string_view service,
                     std::string_view operation, Grant grant) {
  // The label is stored as a window pattern, so "*" or "?" in it would act as a wildcard in
  // row_applies. Repeated calls add further rows, not replacements.
  table.grants[std::string(service) + "." + std::string(operation)].push_back(
      GrantRow{{std::string(window_label)}, {}, grant});
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matcher for '*' (any run) and '?' (one character).
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and first lets it match nothing. On a later mismatch the star takes one
      // more character and matching resumes behind it. For "a*c" against "abcc" it takes "b", then
      // "bc", and the last "c" ends the match. Remembering the latest star is enough, which avoids
      // recursion.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool path_pattern_matches(std::string_view pattern, std::string_view path, const KnownFolders& folders) {
  // The bare "**" accepts every path, relative ones included, before any normalising.
  if (pattern == "**") return true;
  // ".." is resolved before matching, so that "<local data>/../x" does not
  // pass as a path below the local-data folder.
  std::string normal = std::filesystem::path(std::string(path)).lexically_normal().string();
  std::string expanded = expand_variable(pattern, folders);
  bool absolute_pattern = !expanded.empty() && expanded.front() == '/';
  bool absolute_path = !normal.empty() && normal.front() == '/';
  // The component lists no longer show a leading slash, so without this test the pattern "srv/x"
  // would match "/srv/x".
  if (absolute_pattern != absolute_path) return false;
  return components_match(path_components(expanded), 0, path_components(normal), 0);
}

std::string operation_not_allowed_text(std::string_view service, std::string_view operation) {
  return std::string(service) + "." + std::string(operation) + " not allowed";
}

std::string forbidden_path_text(std::string_view path) { return "forbidden path: " + std::string(path); }

std::string program_not_allowed_text(std::string_view program) {
  return "program not allowed: " + std::string(program);
}

Result<Admission> judge_call(const GrantTable& table, const KnownFolders& folders, const Caller& caller,
                             std::string_view service, std::string_view operation, const nlohmann::json& args) {
  const std::string key = std::string(service) + "." + std::string(operation);
  // Denials are judged before grants, so one applying denial row refuses the call whatever is
  // granted.
  if (auto denied = table.denials.find(key); denied != table.denials.end())
    for (const auto& row : denied->second)
      if (row_applies(row, caller)) return std::unexpected(operation_not_allowed_text(service, operation));

  auto rows = table.grants.find(key);
  if (rows == table.grants.end()) return std::unexpected(operation_not_allowed_text(service, operation));
  Admission admission;
  bool admitted = false;
  // Does not stop at the first match: each applying row adds its grant's scope, so the caller gets
  // the union of them.
  for (const auto& row : rows->second) {
    if (!row_applies(row, caller)) continue;
    admitted = true;
    if (auto scope = table.scopes.find(row.grant); scope != table.scopes.end()) append(admission.scope, scope->second);
  }
  // The operation has grant rows, but none for this caller.
  if (!admitted) return std::unexpected(operation_not_allowed_text(service, operation));
  if (auto service_scope = table.service_scopes.find(std::string(service)); service_scope != table.service_scopes.end())
    append(admission.scope, service_scope->second);

  const ArgumentReader in(args, "operation", key);
  if (service == "fs") {
    // Each path present must be allowed, so a rename or copy needs both "from" and "to" to pass. A
    // missing argument is skipped here; reporting it is left to the operation.
    for (const char* name : {"path", "from", "to"}) {
      if (!in.has(name)) continue;
      auto path = in.string(name);
      if (!path) return std::unexpected(path.error());
      if (!path_allowed(admission.scope, folders, *path)) return std::unexpected(forbidden_path_text(*path));
    }
  }
  if (service == "shell") {
    auto program = in.string("program");
    if (!program) return std::unexpected(program.error());
    const std::string& name = *program;
    auto named = [&](const ProgramEntry& entry) { return entry.name == name; };
    const auto& allow = admission.scope.allow_programs;
    const auto& deny = admission.scope.deny_programs;
    auto entry = std::find_if(allow.begin(), allow.end(), named);
    // A deny entry with the same name overrides the allow entry.
    if (entry == allow.end() || std::any_of(deny.begin(), deny.end(), named))
      return std::unexpected(program_not_allowed_text(name));
    // The page supplies only a name; the program passed on comes from the table's first entry with
    // that name.
    admission.program = entry->program;
  }
  return admission;
}

}  // namespace corvane::shell

// The front-end's platform layer and the host's operation table name the
// same operations: a renamed or removed operation on one side fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "shell/bridge_script.hpp"
#include "shell/services/platform_services.hpp"

namespace corvane::shell {
namespace {

using Names = std::set<std::string>;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Names matches(const std::string& text, const std::regex& pattern, bool pairs) {
  Names found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    found.insert(pairs ? (*it)[1].str() + "." + (*it)[2].str() : (*it)[1].str());
  return found;
}

const std::string platform_ts = read_text(std::string(CORVANE_SOURCE_DIR) + "/front-end/src/app/services/platform.ts");

// call('fs', 'exists', ...) and call<T>('updater', 'check', ...).
Names front_end_operations() {
  return matches(platform_ts, std::regex(R"(\bcall(?:<[^>(]*>)?\(\s*'(\w+)'\s*,\s*'(\w+)')"), true);
}

// The bridge script's own calls: { kind: 'platform', service: 'event', operation: 'listen' ... }.
Names bridge_script_operations() {
  return matches(bridge_script, std::regex(R"(service:\s*'(\w+)',\s*operation:\s*'(\w+)')"), true);
}

// Rows the page never calls; each says why it is there.
const Names host_only{
    // The page drops its listener itself; the host keeps the operation for
    // a page that tells it.
    "event.unlisten",
};

Names table_operations() {
  Names rows;
  for (const auto& row : platform_operations())
    rows.insert(std::string(row.service) + "." + std::string(row.operation));
  return rows;
}

TEST(OperationTable, EveryOperationOfTheFrontEndIsARowOfTheTable) {
  ASSERT_FALSE(platform_ts.empty()) << "platform.ts not found";
  const Names front_end = front_end_operations();
  ASSERT_GE(front_end.size(), 10u) << "the front-end's calls were not found; has the call syntax changed?";
  // The bridge script subscribes to events itself.
  const Names bridge = bridge_script_operations();
  ASSERT_TRUE(bridge.contains("event.listen")) << "the bridge script's calls were not found; has their shape changed?";
  const Names rows = table_operations();
  for (const auto& name : front_end) EXPECT_TRUE(rows.contains(name)) << name << " is called but has no row";
  for (const auto& name : bridge)
    EXPECT_TRUE(rows.contains(name)) << name << " is called by the bridge script but has no row";
}

TEST(OperationTable, EveryRowIsCalledOrListedAsHostOnly) {
  Names used = front_end_operations();
  used.merge(bridge_script_operations());
  for (const auto& name : table_operations())
    EXPECT_TRUE(used.contains(name) != host_only.contains(name))
        << name << (used.contains(name) ? " is called, but listed as host-only" : " is never called");
}

std::string grant_name(Grant grant) {
  switch (grant) {
    case Grant::call: return "call";
    case Grant::interpreter: return "interpreter";
    case Grant::read_files: return "read_files";
    case Grant::write_files: return "write_files";
  }
  return "unknown grant " + std::to_string(static_cast<int>(grant));
}

// What the window may call and what each call may touch, written out here
// rather than read from the table, so that a row whose grant changes fails.
const std::map<std::string, std::string> expected_grants{
    {"path.join", "call"},
    {"path.dirname", "call"},
    {"path.resolve_directory", "call"},
    {"path.drive_roots", "call"},
    {"event.listen", "call"},
    {"event.unlisten", "call"},
    {"window.current_monitor", "call"},
    {"dialog.open", "call"},
    {"updater.check", "call"},
    {"updater.download_and_install", "call"},
    {"shell.spawn", "interpreter"},
    {"shell.execute", "interpreter"},
    {"fs.exists", "read_files"},
    {"fs.stat", "read_files"},
    {"fs.read_dir", "read_files"},
    {"fs.read_text_file", "read_files"},
    {"fs.mkdir", "write_files"},
    {"fs.write_file", "write_files"},
    {"fs.copy_file", "write_files"},
    {"fs.rename", "write_files"},
    {"fs.remove", "write_files"},
    {"credential.get", "call"},
    {"credential.set", "call"},
    {"credential.delete", "call"},
};

TEST(OperationTable, TheMainWindowHoldsExactlyTheExpectedGrants) {
  const GrantTable& table = main_window_grants();
  EXPECT_TRUE(table.denials.empty());
  std::map<std::string, std::string> granted;
  for (const auto& [name, rows] : table.grants) {
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(rows[0].window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(rows[0].webview_patterns.empty()) << name;
    granted.emplace(name, grant_name(rows[0].grant));
  }
  EXPECT_EQ(granted, expected_grants);
}

// The commands the platform layer sends itself (openPath) are the dispatcher's.
TEST(OperationTable, TheCommandsOfThePlatformLayerAreDispatched) {
  const Names commands = matches(platform_ts, std::regex(R"(bridge\.invoke\(\s*'(\w+)')"), false);
  ASSERT_TRUE(commands.contains("open_path")) << "the platform layer's commands were not found; has the call changed?";
  TaskRuntime runtime;
  for (const auto& name : commands) {
    // Raw bytes where the command takes named arguments: it answers with an
    // error at once, touching nothing.
    CommandCall call{name, std::vector<std::uint8_t>{}, [](CommandResult<Json>) {}, {}};
    EXPECT_TRUE(invoke_handler(std::move(call), runtime)) << name << " is not a command";
  }
}

}  // namespace
}  // namespace corvane::shell

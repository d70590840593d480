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

const std::string platform_ts =
    read_text(std::string(CORVANE_SOURCE_DIR) + "/front-end/src/app/services/platform.ts");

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
  for (const auto& row : platform_operations()) rows.insert(std::string(row.service) + "." + std::string(row.operation));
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
  for (const auto& name : bridge) EXPECT_TRUE(rows.contains(name)) << name << " is called by the bridge script but has no row";
}

TEST(OperationTable, EveryRowIsCalledOrListedAsHostOnly) {
  Names used = front_end_operations();
  used.merge(bridge_script_operations());
  for (const auto& name : table_operations())
    EXPECT_TRUE(used.contains(name) != host_only.contains(name))
        << name << (used.contains(name) ? " is called, but listed as host-only" : " is never called");
}

// What the window may call and what each call may touch, written out here
// rather than read from the table, so that a row whose grant changes fails.
const std::map<std::string, Grant> expected_grants{
    {"path.join", Grant::call},
    {"path.dirname", Grant::call},
    {"path.resolve_directory", Grant::call},
    {"path.drive_roots", Grant::call},
    {"event.listen", Grant::call},
    {"event.unlisten", Grant::call},
    {"window.current_monitor", Grant::call},
    {"dialog.open", Grant::call},
    {"updater.check", Grant::call},
    {"updater.download_and_install", Grant::call},
    {"shell.spawn", Grant::interpreter},
    {"shell.execute", Grant::interpreter},
    {"fs.exists", Grant::read_files},
    {"fs.stat", Grant::read_files},
    {"fs.read_dir", Grant::read_files},
    {"fs.read_text_file", Grant::read_files},
    {"fs.mkdir", Grant::write_files},
    {"fs.write_file", Grant::write_files},
    {"fs.copy_file", Grant::write_files},
    {"fs.rename", Grant::write_files},
    {"fs.remove", Grant::write_files},
    {"credential.get", Grant::call},
    {"credential.set", Grant::call},
    {"credential.delete", Grant::call},
};

TEST(OperationTable, TheMainWindowHoldsExactlyTheExpectedGrants) {
  const GrantTable& table = main_window_grants();
  EXPECT_TRUE(table.denials.empty());
  std::map<std::string, Grant> granted;
  for (const auto& [name, rows] : table.grants) {
    ASSERT_EQ(rows.size(), 1u) << name;
    EXPECT_EQ(rows[0].window_patterns, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(rows[0].webview_patterns.empty()) << name;
    granted.emplace(name, rows[0].grant);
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

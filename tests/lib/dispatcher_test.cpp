/*
 * Tests how invoke_handler picks a command by name, checks its arguments and delivers one result
 * through the call's callback. Most tests go through call(), which waits for the answer on a
 * future, and compare the error text; the keys and sample arguments come from two tables that must
 * agree with each other. The later tests are about threads: they block the runtime with a task of
 * their own, or race two commands, to show which calls answer before invoke_handler returns and in
 * what order the others follow. Those share a mutex, a condition variable and a list with the
 * callbacks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "lib/dispatcher.hpp"

namespace corvane {
namespace {

// Holds one call's result for the waiting test. The promise takes a value once; setting it again
// throws, so a second answer does not go unnoticed.
struct Answer {
  std::promise<CommandResult<Json>> promise;
  int count = 0;
};

// Runs one call and waits for its single answer.
CommandResult<Json> call(TaskRuntime& runtime, const std::string& name,
                         std::variant<Json, std::vector<std::uint8_t>> args, bool* handled = nullptr) {
  // Shared with the callback, which may run on a worker thread and must find the promise alive
  // there.
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  bool taken = invoke_handler(CommandCall{name, std::move(args),
                                          [answer](CommandResult<Json> result) {
                                            ++answer->count;
                                            answer->promise.set_value(std::move(result));
                                          },
                                          AppHandle{}},
                              runtime);
  if (handled) *handled = taken;
  // Must come before the wait: nobody would fulfil the promise of a refused call, and since answer
  // still holds it here, get() would block forever.
  if (!taken) return std::unexpected(std::string("<not handled>"));
  return future.get();
}

struct ArgumentCase {
  std::string command;
  Json args;
  std::string expected_error;  // empty: the arguments were accepted
};

const std::string not_available(not_available_text);

// Full argument records for each command; every test case edits one of them.
Json full_args(const std::string& command) {
  // The paths do not exist and the addresses point to this machine, so a command whose arguments
  // are accepted finds little to work on.
  if (command == "open_path" || command == "get_folder_size") return {{"path", "/nonexistent"}};
  if (command == "get_display_device_name") return {{"getDriverOnly", true}};
  if (command == "set_registry_value") return {{"basePath", "Corvane"}, {"keyName", "k"}, {"value", 1}};
  if (command == "delete_registry_path") return {{"basePath", "Corvane"}};
  if (command == "unzip_file") return {{"filePath", "/nonexistent.7z"}, {"destination", "/nonexistent"}};
  if (command == "ping_server") return {{"ip", "127.0.0.1"}};
  if (command == "apply_patch")
    return {{"mixFileSourcePath", "/nonexistent"},
            {"mixFileDestPath", "/nonexistent"},
            {"patchFilePath", "/nonexistent"}};
  if (command == "download_package")
    return {{"apiUrl", "http://127.0.0.1:9/"},
            {"name", "n"},
            {"category", "c"},
            {"bearertoken", ""},
            {"destination", "/nonexistent/file"}};
  if (command == "get_file_checksum") return {{"filePath", "/nonexistent"}};
  return Json::object();
}

// The keys stand in the order in which the dispatcher checks them, because the raw byte test takes
// the first as the one to be named. Each must also be present in full_args. Optional keys such as
// version or expectedSize are left out, since their absence is no error.
const std::vector<std::pair<std::string, std::vector<std::string>>> required_keys = {
    {"open_path", {"path"}},
    {"get_folder_size", {"path"}},
    {"get_display_device_name", {"getDriverOnly"}},
    {"set_registry_value", {"basePath", "keyName", "value"}},
    {"delete_registry_path", {"basePath"}},
    {"unzip_file", {"filePath", "destination"}},
    {"ping_server", {"ip"}},
    {"apply_patch", {"mixFileSourcePath", "mixFileDestPath", "patchFilePath"}},
    {"download_package", {"apiUrl", "name", "category", "bearertoken", "destination"}},
    {"get_file_checksum", {"filePath"}},
};

// For open_path and path this gives "invalid args `path` for command `open_path`: command
// open_path missing required key path".
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

TEST(Dispatcher, EveryRequiredKeyMissingIsNamedWithItsCommand) {
  TaskRuntime runtime(2, 4);
  for (const auto& [command, keys] : required_keys) {
    for (const auto& key : keys) {
      Json args = full_args(command);
      // Only this one key is gone and the rest stay valid, so the message can name no other.
      args.erase(key);
      auto result = call(runtime, command, args);
      ASSERT_FALSE(result) << command << " " << key;
      EXPECT_EQ(result.error(), missing(command, key));
    }
  }
}

// Arguments are checked one after another and the first problem ends it. In the first call keyName
// has the wrong type and value is missing, yet basePath is reported. In the second apiUrl is fine,
// so name comes before category and bearertoken.
TEST(Dispatcher, FirstFailingArgumentInTableOrderWins) {
  TaskRuntime runtime(2, 4);
  auto result = call(runtime, "set_registry_value", Json{{"keyName", 5}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), missing("set_registry_value", "basePath"));
  result = call(runtime, "download_package", Json{{"apiUrl", "x"}, {"destination", "/d"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), missing("download_package", "name"));
}

TEST(Dispatcher, TypeMismatchesNameTheValueAndTheExpectedType) {
  TaskRuntime runtime(2, 4);
  // Each case spoils the first argument its command checks and leaves any other valid. The message
  // quotes scalar values but names a list just by its kind.
  const std::vector<ArgumentCase> cases = {
      {"get_display_device_name",
       {{"getDriverOnly", "true"}},
       "invalid args `getDriverOnly` for command `get_display_device_name`: invalid type: string \"true\", expected a "
       "boolean"},
      {"open_path",
       {{"path", 5}},
       "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
      {"get_file_checksum",
       {{"filePath", true}},
       "invalid args `filePath` for command `get_file_checksum`: invalid type: boolean `true`, expected a string"},
      {"ping_server",
       {{"ip", Json::array()}},
       "invalid args `ip` for command `ping_server`: invalid type: sequence, expected a string"},
      {"delete_registry_path",
       {{"basePath", nullptr}},
       "invalid args `basePath` for command `delete_registry_path`: invalid type: null, expected a string"},
      {"unzip_file",
       {{"filePath", 1.5}, {"destination", "/d"}},
       "invalid args `filePath` for command `unzip_file`: invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = call(runtime, c.command, c.args);
    ASSERT_FALSE(result) << c.command;
    EXPECT_EQ(result.error(), c.expected_error);
  }
}

// A body of bytes has no keys at all, so the command fails at its first argument with a message of
// its own, not the one for a missing key.
TEST(Dispatcher, RawByteBodyIsRefusedForTheFirstKey) {
  TaskRuntime runtime(2, 4);
  for (const auto& [command, keys] : required_keys) {
    auto result = call(runtime, command, std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), "invalid args `" + keys.front() + "` for command `" + command + "`: command " + command +
                                  " expected a value for key " + keys.front() + " but the call carried raw bytes");
  }
}

TEST(Dispatcher, NamesOutsideTheTableAreNotTaken) {
  TaskRuntime runtime(1, 1);
  // Names match to the letter: other case, a trailing blank or the camel-case form are all
  // refused.
  for (std::string name : {"Open_path", "open_path ", "openPath", "GET_FILE_CHECKSUM", "getFileChecksum", "", "kill"}) {
    // Starts as true, so the false expected below can only come from the call.
    bool handled = true;
    auto result = call(runtime, name, Json{{"path", "/"}}, &handled);
    EXPECT_FALSE(handled) << name;
  }
  // call() puts its own placeholder in place of an answer, so the wording for unknown commands is
  // checked on the function that makes it.
  EXPECT_EQ(command_not_found_text("openPath"), "command openPath not found");
}

TEST(Dispatcher, OptionalArgumentsMayBeAbsentOrNullAndExtraKeysAreIgnored) {
  TaskRuntime runtime(2, 4);
  Json absent = full_args("download_package");
  Json null_args = absent;
  // A null in an optional argument must count the same as leaving it out.
  null_args["subcategory"] = nullptr;
  null_args["version"] = nullptr;
  null_args["expectedSize"] = nullptr;
  Json sized = absent;
  sized["expectedSize"] = 4194304;
  for (const Json& args : {absent, null_args, sized}) {
    auto result = call(runtime, "download_package", args);
    // The body ran: whatever it answered is not an argument error.
    if (!result) {
      // Whether the download itself succeeds does not matter here, only that a failure is not
      // about the arguments.
      EXPECT_EQ(result.error().find("invalid args"), std::string::npos) << result.error();
    }
  }
  // Optional means it may be missing, not that any type will do: a version that is present still
  // has to be a string.
  Json wrong = absent;
  wrong["version"] = 3;
  auto result = call(runtime, "download_package", wrong);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "invalid args `version` for command `download_package`: invalid type: integer `3`, expected a string");
  // expectedSize must be a whole number from zero up, so a negative number, a number in quotes and
  // a fraction are each refused, with the value quoted in the message.
  for (const auto& [size, described] :
       {std::pair{Json(-1), std::string("integer `-1`")}, std::pair{Json("12"), std::string("string \"12\"")},
        std::pair{Json(1.5), std::string("floating point `1.5`")}}) {
    Json bad_size = absent;
    bad_size["expectedSize"] = size;
    auto refused = call(runtime, "download_package", bad_size);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid args `expectedSize` for command `download_package`: invalid type: " +
                                   described + ", expected u64");
  }

  // Path with a capital is a key of its own. Were it taken for path, its 5 would be refused as not
  // being a string.
  auto extra = call(runtime, "get_folder_size", Json{{"path", "/nonexistent"}, {"Path", 5}});
  if (!extra) {
    EXPECT_EQ(extra.error().find("invalid args"), std::string::npos) << extra.error();
  }
  // This command takes no arguments, so the unknown key must not disturb it.
  auto no_args = call(runtime, "get_screen_resolutions", Json{{"anything", 1}});
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->is_array());
}

TEST(Dispatcher, SetRegistryValueTakesNullButNotAMissingValue) {
  TaskRuntime runtime(1, 1);
  // For value a null is a legitimate thing to store, unlike for the string arguments, where it is
  // a type error. What the command then answers is left open.
  Json with_null = {{"basePath", "Corvane"}, {"keyName", "k"}, {"value", nullptr}};
  auto result = call(runtime, "set_registry_value", with_null);
  if (!result) {
    EXPECT_EQ(result.error().find("invalid args"), std::string::npos) << result.error();
  }
  auto without = call(runtime, "set_registry_value", Json{{"basePath", "Corvane"}, {"keyName", "k"}});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), missing("set_registry_value", "value"));
}

TEST(Dispatcher, SynchronousCommandsAnswerBeforeReturningAsynchronousOnesAfter) {
  // One worker, held busy, so the asynchronous call cannot have run yet.
  TaskRuntime runtime(1, 1);
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  // Occupies the worker until released is set. It uses the locals by reference, so it has to end
  // before they go; the answer awaited below proves that, as the only worker gets to the second
  // task after this one.
  runtime.submit([&] {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  });

  int sync_answers = 0;
  // The counter needs no lock, because the callback has to run on this thread before
  // invoke_handler returns.
  ASSERT_TRUE(invoke_handler(CommandCall{"get_folder_size", Json{{"path", "/nonexistent"}},
                                         [&](CommandResult<Json>) { ++sync_answers; }, AppHandle{}},
                             runtime));
  EXPECT_EQ(sync_answers, 1);

  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  // The arguments are empty on purpose: even the complaint about the missing ip has to wait for
  // the worker, so the checking is part of the task.
  ASSERT_TRUE(invoke_handler(CommandCall{"ping_server", Json::object(),
                                         [answer](CommandResult<Json> r) {
                                           ++answer->count;
                                           answer->promise.set_value(std::move(r));
                                         },
                                         AppHandle{}},
                             runtime));
  // A slow machine cannot upset this check: with the worker held, no answer can arrive however
  // long the wait takes.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    // Set under the lock, so the change cannot fall between the task's look at the flag and its
    // going to sleep, which would lose the wake-up.
    released = true;
  }
  released_cv.notify_all();
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), missing("ping_server", "ip"));
  // Safe to read without a lock: the count is raised before the promise is set, and get() has
  // already returned.
  EXPECT_EQ(answer->count, 1);
}

TEST(Dispatcher, WineCommandsLeaveTheCallingThreadAndAnswerInTheCallersOrder) {
  // Each of them starts Wine, which takes seconds: the caller (the window's
  // main thread) gets its answer later, never while it waits. The Wine order
  // is held busy here, so none of them can have run when invoke_handler
  // returns. Argument errors keep Wine out of the test.
  TaskRuntime runtime(2, 8);
  // One mutex and one condition variable serve both the release of the blocking task and the
  // arrival of answers, so each waiter checks its own condition on waking.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  runtime.submit_in_order([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released; });
  });
  // Each call lacks a key or has a wrong type. The two for set_registry_value fail on different
  // keys, value and keyName, so their answers can be told apart in the list.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"set_registry_value", Json{{"basePath", "Corvane"}, {"keyName", "k"}}},
      {"get_display_device_name", Json{{"getDriverOnly", "true"}}},
      {"delete_registry_path", Json::object()},
      {"set_registry_value", Json{{"basePath", "Corvane"}}},
  };
  std::vector<std::string> answers;
  for (const auto& [name, args] : calls) {
    ASSERT_TRUE(invoke_handler(CommandCall{name, args,
                                           [&](CommandResult<Json> result) {
                                             // Answers come from another thread while the test may
                                             // be reading the list, so each is added under the
                                             // lock.
                                             std::lock_guard lock(mutex);
                                             answers.push_back(result ? std::string("<value>") : result.error());
                                             changed.notify_all();
                                           },
                                           AppHandle{}},
                               runtime));
    // Taken only after invoke_handler has returned. If it were held during the call, an answer on
    // this thread would lock the same mutex twice and hang instead of failing the check.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty()) << name << " answered on the calling thread";
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  // Waits for all four answers, so the callbacks are done with the locals before the test ends.
  changed.wait(lock, [&] { return answers.size() == calls.size(); });
  // The order must be that of the calls, although the runtime is given more than one worker: it
  // comes from the ordered queue, not from a lack of threads.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         missing("set_registry_value", "value"),
                         "invalid args `getDriverOnly` for command `get_display_device_name`: invalid type: string "
                         "\"true\", expected a boolean",
                         missing("delete_registry_path", "basePath"),
                         missing("set_registry_value", "keyName"),
                     }));
}

TEST(Dispatcher, AsynchronousAnswersComeInTheOrderTheTasksFinish) {
  // A checksum of a large file is started first; an argument error started
  // after it is answered before it.
  const std::string big = std::string(CORVANE_BINARY_DIR) + "/dispatcher-order.bin";
  {
    // The inner block closes the file, so all of it is written out before the checksum starts.
    std::ofstream out(big, std::ios::binary);
    std::string block(1 << 20, 'x');
    // 256 blocks of 1 MiB make 256 MiB, enough to keep the checksum busy well beyond the time it
    // takes to refuse an argument.
    for (int i = 0; i < 256; ++i) out << block;
  }
  TaskRuntime runtime(4, 8);
  std::mutex mutex;
  std::condition_variable done_cv;
  std::vector<std::string> order;
  auto record = [&](std::string label) {
    // The label is copied because the parameter is gone by the time the callback runs; the list,
    // mutex and condition variable are locals of the test and are used by reference.
    return [&, label](CommandResult<Json>) {
      std::lock_guard lock(mutex);
      order.push_back(label);
      done_cv.notify_all();
    };
  };
  invoke_handler(CommandCall{"get_file_checksum", Json{{"filePath", big}}, record("checksum"), AppHandle{}}, runtime);
  // Needs a free worker beside the one doing the checksum; with a single one the answers would
  // come in the order of the calls.
  invoke_handler(CommandCall{"ping_server", Json::object(), record("ping"), AppHandle{}}, runtime);
  std::unique_lock lock(mutex);
  // The time limit turns a lost answer into a failed test instead of an endless wait.
  ASSERT_TRUE(done_cv.wait_for(lock, std::chrono::seconds(60), [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"ping", "checksum"}));
  std::remove(big.c_str());
}

}  // namespace
}  // namespace corvane

#include "lib/dispatcher.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "commands/package_commands.hpp"
#include "crvmixer/apply_patch.hpp"
#include "lib/argument_reader.hpp"
#include "wine/display_registry.hpp"

namespace corvane {

namespace {

// Takes one argument or ends the command with its error text.
#define TAKE(var, expr)                                          \
  auto var##_taken = (expr);                                     \
  if (!var##_taken) return std::unexpected(var##_taken.error()); \
  auto var = std::move(*var##_taken)  // NOLINT(bugprone-macro-parentheses): var names a variable

// Argument errors name the command as the page called it.
ArgumentReader arguments_of(const CommandCall& call) { return ArgumentReader(call.arguments, "command", call.name); }

template <class T>
CommandResult<Json> to_json(CommandResult<T> result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(std::move(*result));
  }
}

CommandResult<Json> run_open_path(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(path, in.string("path"));
  return to_json(commands::open_path({path}));
}

CommandResult<Json> run_get_folder_size(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(path, in.string("path"));
  return to_json(commands::get_folder_size({path}));
}

CommandResult<Json> run_get_screen_resolutions(const CommandCall& call) {
  Json list = Json::array();
  for (const auto& [width, height] : wine::get_screen_resolutions(call.app.local_data_dir))
    list.push_back(Json::array({width, height}));
  return list;
}

CommandResult<Json> run_get_display_device_name(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(driver_only, in.boolean("getDriverOnly"));
  return Json(wine::get_display_device_name(call.app.local_data_dir, {driver_only}));
}

CommandResult<Json> run_set_registry_value(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(base_path, in.string("basePath"));
  TAKE(key_name, in.string("keyName"));
  TAKE(value, in.any("value"));
  // The JSON reader keeps a written "-0" as the signed integer 0, which
  // would travel on to the registry as "0", a valid number. It is a negative
  // number as the page wrote it, so it goes on as one.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() == 0) value = -0.0;
  return to_json(wine::set_registry_value(call.app.local_data_dir, {base_path, key_name, value}));
}

CommandResult<Json> run_delete_registry_path(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(base_path, in.string("basePath"));
  return to_json(wine::delete_registry_path(call.app.local_data_dir, {base_path}));
}

CommandResult<Json> run_unzip_file(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(file_path, in.string("filePath"));
  TAKE(destination, in.string("destination"));
  return to_json(commands::unzip_file(call.app, {file_path, destination}));
}

CommandResult<Json> run_ping_server(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(ip, in.string("ip"));
  return to_json(commands::ping_server({ip}));
}

CommandResult<Json> run_apply_patch(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(source, in.string("mixFileSourcePath"));
  TAKE(destination, in.string("mixFileDestPath"));
  TAKE(patch, in.string("patchFilePath"));
  return to_json(crvmixer::apply_patch({source, destination, patch}));
}

CommandResult<Json> run_download_package(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(api_url, in.string("apiUrl"));
  TAKE(name, in.string("name"));
  TAKE(category, in.string("category"));
  TAKE(subcategory, in.optional_string("subcategory"));
  TAKE(version, in.optional_string("version"));
  TAKE(bearer_token, in.string("bearertoken"));
  TAKE(destination, in.string("destination"));
  TAKE(expected_size, in.optional_unsigned("expectedSize"));
  return to_json(commands::download_package(call.app, {api_url, name, category, subcategory, version, bearer_token,
                                                       destination, expected_size}));
}

CommandResult<Json> run_get_file_checksum(const CommandCall& call) {
  const ArgumentReader in = arguments_of(call);
  TAKE(file_path, in.string("filePath"));
  return to_json(commands::get_file_checksum({file_path}));
}

#undef TAKE

// Where and in which order a command's body runs.
enum class Runs {
  // On the calling (main) thread, answered before the dispatcher returns.
  at_once,
  // As a task on a worker thread; calls run side by side.
  as_task,
  // As a task, one call after another in the page's order. Each call starts
  // Wine, which can take seconds (tens on a new prefix): never on the main
  // thread, and in order so that writes of one registry key land as the page
  // made them.
  as_task_in_wine_order,
};

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandResult<Json> (*run)(const CommandCall&);
};

constexpr std::array command_table{
    CommandEntry{"open_path", Runs::at_once, run_open_path},
    CommandEntry{"get_folder_size", Runs::at_once, run_get_folder_size},
    CommandEntry{"get_screen_resolutions", Runs::as_task_in_wine_order, run_get_screen_resolutions},
    CommandEntry{"get_display_device_name", Runs::as_task_in_wine_order, run_get_display_device_name},
    CommandEntry{"set_registry_value", Runs::as_task_in_wine_order, run_set_registry_value},
    CommandEntry{"delete_registry_path", Runs::as_task_in_wine_order, run_delete_registry_path},
    CommandEntry{"unzip_file", Runs::as_task, run_unzip_file},
    CommandEntry{"ping_server", Runs::as_task, run_ping_server},
    CommandEntry{"apply_patch", Runs::as_task, run_apply_patch},
    CommandEntry{"download_package", Runs::as_task, run_download_package},
    CommandEntry{"get_file_checksum", Runs::as_task, run_get_file_checksum},
};

// Runs a body so that every accepted call gets an answer: an exception that
// escapes a body becomes the call's error text.
CommandResult<Json> run_guarded(const CommandEntry& entry, const CommandCall& call) {
  try {
    return entry.run(call);
  } catch (const std::exception& failure) {
    return std::unexpected(CommandError(failure.what()));
  } catch (...) {
    return std::unexpected(CommandError(unknown_failure_text));
  }
}

}  // namespace

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

bool invoke_handler(CommandCall call, TaskRuntime& runtime) {
  const CommandEntry* entry = nullptr;
  for (const auto& candidate : command_table)
    if (candidate.name == call.name) entry = &candidate;
  if (!entry) return false;

  if (entry->runs == Runs::at_once) {
    call.resolve(run_guarded(*entry, call));
    return true;
  }
  // The task owns the call; arguments are taken on the worker thread.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto task = [entry, owned] { owned->resolve(run_guarded(*entry, *owned)); };
  if (entry->runs == Runs::as_task_in_wine_order)
    runtime.submit_in_order(std::move(task));
  else
    runtime.submit(std::move(task));
  return true;
}

}  // namespace corvane

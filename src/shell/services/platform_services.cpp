/*
 * Takes a platform call from the page, has it judged, finds its row in the operation table and
 * runs the handler on the thread the row names. The same table fills the grants of the window
 * "main", so a row both defines an operation and permits it. call_platform_operation is the way in
 * on the main thread; for worker rows it passes a copy of the call to answer_operation_here and
 * has the answer posted back. The update handlers share state kept in the context: a check stores
 * an offer under an id, and an install looks it up by that id.
 */
#include "shell/services/platform_services.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/result.hpp"
#include "shell/services/credential_store.hpp"
#include "shell/services/dialog_service.hpp"
#include "shell/services/event_service.hpp"
#include "shell/services/fs_service.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/path_service.hpp"
#include "shell/services/interpreter_service.hpp"
#include "shell/services/window_service.hpp"

namespace corvane::shell {

// What the services keep between calls; used on the main thread only.
struct PlatformState {
  EventListeners listeners;
  // Keyed by the id that updater_check answers. Entries stay as long as the state does, so an id
  // from an earlier check can still be installed.
  std::map<long long, UpdateOffer> offers;
  long long next_offer = 1;
  // True from the start of an install until its result is back on the main thread. Being used on
  // that thread alone, it needs no lock.
  bool installing = false;
};

namespace {

// Creates the state on first use. Handlers that take a weak pointer from ctx.state need it to
// exist already, which call_platform_operation sees to before it runs them.
PlatformState& state_of(PlatformContext& ctx) {
  if (!ctx.state) ctx.state = std::make_shared<PlatformState>();
  return *ctx.state;
}

Answer event_listen(const OperationCall& call) { return state_of(*call.ctx).listeners.listen(call.arguments()); }
Answer event_unlisten(const OperationCall& call) { return state_of(*call.ctx).listeners.unlisten(call.arguments()); }

Answer window_current_monitor(const OperationCall& call) { return current_monitor(call.ctx->window); }

void dialog_open(const OperationCall& call, OperationReply reply) {
  open_file_dialog(call.ctx->window, call.arguments(), std::move(reply));
}

// {timeout}: milliseconds, any number above 0; absent or null for the default.
Result<std::chrono::milliseconds> check_timeout(const ArgumentReader& in) {
  auto timeout = in.optional_number("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  if (!*timeout) return default_check_timeout;
  if (**timeout <= 0) return std::unexpected(in.value_error("timeout", **timeout, "milliseconds above 0"));
  // The fraction is cut off: 1500.7 becomes 1500 ms.
  return std::chrono::milliseconds(static_cast<long long>(**timeout));
}

// The check itself runs on a worker with copies of the settings and the timeout; only the
// callback, back on the main thread, touches the state.
void updater_check(const OperationCall& call, OperationReply reply) {
  PlatformContext& ctx = *call.ctx;
  auto timeout = check_timeout(call.arguments());
  if (!timeout) return reply(std::unexpected(timeout.error()));
  auto settings = ctx.updater;
  // Weak, so that a check still under way does not keep the state alive. If the state is gone when
  // the result arrives, the page gets an error and no offer is stored.
  std::weak_ptr<PlatformState> state = ctx.state;
  using Checked = Result<std::optional<UpdateOffer>>;
  run_off_main<Checked>([settings, timeout = *timeout] { return check_for_update(settings, timeout); },
                        [state, reply = std::move(reply)](Checked checked) {
                          if (!checked) return reply(std::unexpected(checked.error()));
                          // Finding no update is a normal answer, not an error, and uses up no id.
                          if (!*checked) return reply(Json{{"available", false}});
                          auto live = state.lock();
                          if (!live) return reply(std::unexpected(std::string("the application is ending")));
                          const UpdateOffer& offer = **checked;
                          // Each offer found gets a new id, even for a version seen before: two
                          // checks in a row answer 1 and then 2, and both stay valid.
                          long long id = live->next_offer++;
                          live->offers[id] = offer;
                          Json answer{{"available", true},
                                      {"currentVersion", offer.current_version},
                                      {"version", offer.version},
                                      {"id", id}};
                          // Left out of the answer when the offer lacks them, rather than sent as
                          // null.
                          if (offer.date) answer["date"] = *offer.date;
                          if (offer.body) answer["body"] = *offer.body;
                          reply(answer);
                        });
}

// The page names an offer by its id alone; what gets downloaded comes from the stored offer, never
// from the call's arguments. Progress goes out as events under the name the page chose, and the
// reply comes once, at the end.
void updater_download_and_install(const OperationCall& call, OperationReply reply) {
  PlatformContext& ctx = *call.ctx;
  const ArgumentReader in = call.arguments();
  auto& state = state_of(ctx);
  auto id = in.integer("id");
  if (!id) return reply(std::unexpected(id.error()));
  auto offer = state.offers.find(*id);
  if (offer == state.offers.end())
    return reply(std::unexpected(std::string("unknown update: check for updates first")));
  auto event = in.string("event");
  if (!event) return reply(std::unexpected(event.error()));
  if (!is_valid_event_name(*event)) return reply(std::unexpected("invalid event name: " + *event));
  if (state.installing) return reply(std::unexpected(std::string("an update is already being installed")));
  // Set only after every argument has passed, because the early returns above would otherwise
  // leave it set and block later installs. From here on, the callback below must clear it.
  state.installing = true;

  auto emit = ctx.emit;
  // Called from the worker during the download, so each payload is copied and posted to the main
  // thread, where `emit` runs. `emit` may be empty; the events are then dropped.
  auto on_event = [emit, name = *event](const Json& payload) {
    post_to_main([emit, name, payload] {
      if (emit) emit(name, payload);
    });
  };
  auto settings = ctx.updater;
  auto program = ctx.program_path;
  auto installed = ctx.on_update_installed;
  std::weak_ptr<PlatformState> weak = ctx.state;
  using Installed = Result<std::filesystem::path>;
  // The offer is copied into the worker's closure, so later changes to the map cannot affect a
  // running install.
  run_off_main<Installed>([settings, offer = offer->second, program,
                           on_event] { return download_and_install(settings, offer, program, on_event); },
                          [weak, installed, reply = std::move(reply)](Installed done) {
                            // Cleared on failure as well as success, and before the reply, so the
                            // page can try again as soon as it hears of an error.
                            if (auto live = weak.lock()) live->installing = false;
                            if (!done) return reply(std::unexpected(done.error()));
                            reply(Json(nullptr));
                            // Runs only after a successful install and after the page has its
                            // answer, so the reply does not depend on what this callback does.
                            if (installed) installed(*done);
                          });
}

Answer credential_get(const OperationCall&) {
  auto token = load_refresh_token();
  if (!token) return std::unexpected(token.error());
  // A store without a token answers null, which the page can tell apart from a failure to read the
  // store.
  return *token ? Json(**token) : Json(nullptr);
}

Answer credential_set(const OperationCall& call) {
  const ArgumentReader in = call.arguments();
  auto token = in.string("token");
  if (!token) return std::unexpected(token.error());
  // Said without the value: the token is a secret.
  if (token->find('\0') != std::string::npos) return std::unexpected(in.error("token", "holds a NUL character"));
  auto stored = store_refresh_token(*token);
  if (!stored) return std::unexpected(stored.error());
  return nullptr;
}

Answer credential_delete(const OperationCall&) {
  auto deleted = delete_refresh_token();
  if (!deleted) return std::unexpected(deleted.error());
  return nullptr;
}

// Every operation the page may call. A row's grant says what the call may
// touch beyond itself (grants.hpp); worker rows answer at once, on a worker.
constexpr auto operations = std::to_array<PlatformOperation>({
    {"path", "join", Grant::call, Thread::main, path_join},
    {"path", "dirname", Grant::call, Thread::main, path_dirname},
    {"path", "resolve_directory", Grant::call, Thread::main, path_resolve_directory},
    {"path", "drive_roots", Grant::call, Thread::main, path_drive_roots},
    {"event", "listen", Grant::call, Thread::main, event_listen},
    {"event", "unlisten", Grant::call, Thread::main, event_unlisten},
    {"window", "current_monitor", Grant::call, Thread::main, window_current_monitor},
    {"dialog", "open", Grant::call, Thread::main, dialog_open},
    {"updater", "check", Grant::call, Thread::main, updater_check},
    {"updater", "download_and_install", Grant::call, Thread::main, updater_download_and_install},
    {"shell", "spawn", Grant::interpreter, Thread::worker, interpreter_spawn},
    {"shell", "execute", Grant::interpreter, Thread::worker, interpreter_execute},
    {"fs", "exists", Grant::read_files, Thread::worker, fs_exists},
    {"fs", "stat", Grant::read_files, Thread::worker, fs_stat},
    {"fs", "read_dir", Grant::read_files, Thread::worker, fs_read_dir},
    {"fs", "read_text_file", Grant::read_files, Thread::worker, fs_read_text_file},
    {"fs", "mkdir", Grant::write_files, Thread::worker, fs_mkdir},
    {"fs", "write_file", Grant::write_files, Thread::worker, fs_write_file},
    {"fs", "copy_file", Grant::write_files, Thread::worker, fs_copy_file},
    {"fs", "rename", Grant::write_files, Thread::worker, fs_rename},
    {"fs", "remove", Grant::write_files, Thread::worker, fs_remove},
    // The refresh token's home; the page can reach no other secret.
    {"credential", "get", Grant::call, Thread::worker, credential_get},
    {"credential", "set", Grant::call, Thread::worker, credential_set},
    {"credential", "delete", Grant::call, Thread::worker, credential_delete},
});

// A worker has no main loop to answer later from.
static_assert(std::ranges::all_of(operations, [](const PlatformOperation& row) {
  // A main row may hold either kind of handler, a worker row only an AnswerNow. Giving dialog_open
  // a worker row, for example, would stop the build here.
  return row.thread == Thread::main || std::holds_alternative<AnswerNow>(row.handler);
}));

std::string operation_name(std::string_view service, std::string_view operation) {
  return std::string(service) + "." + std::string(operation);
}

// The pointer leads into the constant table, so it stays valid for the whole run and may be used
// on any thread. Null means that no row has both names.
const PlatformOperation* find_operation(std::string_view service, std::string_view operation) {
  auto row = std::ranges::find_if(operations, [&](const PlatformOperation& r) {
    return r.service == service && r.operation == operation;
  });
  return row == operations.end() ? nullptr : &*row;
}

}  // namespace

std::span<const PlatformOperation> platform_operations() { return operations; }

// Built once, on the first call, and constant afterwards. Each row is granted with its own Grant
// value, so a new operation needs no second entry elsewhere, and a wrong grant in its row directly
// changes what the call may touch.
const GrantTable& main_window_grants() {
  static const GrantTable table = [] {
    GrantTable grants = grant_scopes();
    for (const auto& row : operations) grant_to_window(grants, "main", row.service, row.operation, row.grant);
    return grants;
  }();
  return table;
}

std::string unknown_operation_text(std::string_view service, std::string_view operation) {
  return "unknown operation: " + std::string(service) + "." + std::string(operation);
}

// Runs the handler on the calling thread and leaves the call's context as the caller set it. An
// operation that answers later is refused, since there is no reply function here to hand it.
Answer answer_operation_here(std::string_view service, std::string_view operation, OperationCall call) {
  const PlatformOperation* row = find_operation(service, operation);
  if (!row) return std::unexpected(unknown_operation_text(service, operation));
  call.name = operation_name(service, operation);
  if (auto* answer = std::get_if<AnswerNow>(&row->handler)) return (*answer)(call);
  return std::unexpected(std::string(service) + "." + std::string(operation) + " answers on the main thread only");
}

// The order is fixed: judge first, then look up the row, then run. A refused call therefore never
// reaches a handler, and each path through here hands the reply on or calls it once.
void call_platform_operation(PlatformContext& ctx, const std::string& origin_uri, const std::string& service,
                             const std::string& operation, const Json& args, OperationReply reply) {
  // One snapshot serves both the judge and the handler, so a path is judged against the same
  // folders that the handler later sees, even if the games' world answers in between.
  const KnownFolders folders = known_folders(ctx.local_data_dir, ctx.games_world.get());
  const Caller caller{ctx.window_label, "", is_local_content(origin_uri)};
  auto admission = judge_call(main_window_grants(), folders, caller, service, operation, args);
  if (!admission) return reply(std::unexpected(admission.error()));
  const PlatformOperation* row = find_operation(service, operation);
  if (!row) return reply(std::unexpected(unknown_operation_text(service, operation)));

  // The context starts as null and is set only for main rows below, which keeps it away from
  // workers. The program is the one the judge picked, or empty when the call starts none.
  OperationCall call{args, folders, admission->program.value_or(""), nullptr, operation_name(service, operation)};
  if (row->thread == Thread::worker)
    return run_off_main<Answer>(
        [service, operation, call = std::move(call)]() mutable {
          return answer_operation_here(service, operation, std::move(call));
        },
        std::move(reply));
  // Must come before the handler: updater_check copies ctx.state into a weak pointer, and without
  // a state its callback would answer that the application is ending.
  state_of(ctx);
  call.ctx = &ctx;
  if (auto* answer = std::get_if<AnswerNow>(&row->handler)) return reply((*answer)(call));
  // `call` is a local, so a handler that answers later must copy what it needs before it returns,
  // as updater_check does with the settings.
  std::get<AnswerLater>(row->handler)(call, std::move(reply));
}

}  // namespace corvane::shell

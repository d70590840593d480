/*
 * Routes the page's platform calls to the service that carries them out. call_platform_operation
 * first has the call judged against the window's grants, then picks a branch by service name. Work
 * that may block goes to a worker thread and its reply comes back on the main thread; the rest is
 * handled on the calling thread. Updates take two calls: a check stores its offer in the shared
 * state under a number, and an install must present that number.
 */
#include "shell/platform_services.hpp"

#include <map>

#include "shell/credential_store.hpp"
#include "shell/dialog_service.hpp"
#include "shell/event_service.hpp"
#include "shell/fs_service.hpp"
#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/path_service.hpp"
#include "shell/service_args.hpp"
#include "shell/shell_service.hpp"
#include "shell/window_service.hpp"

namespace corvane::shell {

// What the services keep between calls; used on the main thread only.
struct PlatformState {
  EventListeners listeners;
  // Offers found by check_update, keyed by the id given to the page. Entries are not removed, so
  // the same id can be used again after a failed install.
  std::map<long long, UpdateOffer> offers;
  long long next_offer = 1;
  // True from the moment install_update accepts a call until its worker's result is back on the
  // main thread.
  bool installing = false;
};

namespace {

using Result = std::expected<Json, std::string>;

// Makes the state on first use. Update workers' completions hold only weak references to it, so
// they can tell when it has gone.
PlatformState& state_of(PlatformContext& ctx) {
  if (!ctx.state) ctx.state = std::make_shared<PlatformState>();
  return *ctx.state;
}

// `work` runs on another thread, so the lambdas passed here capture copies or shared pointers,
// never `ctx`.
void off_main(std::function<Result()> work, OperationReply reply) {
  run_off_main<Result>(std::move(work), std::move(reply));
}

std::string unknown_operation(const std::string& service, const std::string& operation) {
  return "unknown operation: " + service + "." + operation;
}

// Replies with an error, with `available` false, or with the offer and its id.
void check_update(PlatformContext& ctx, const Json& args, OperationReply reply) {
  auto timeout = default_check_timeout;
  // A missing or null timeout keeps the default. Zero, negative and non-numeric values are
  // refused, and a fraction is cut off: 1500.7 becomes 1500 ms.
  if (args.is_object() && args.contains("timeout") && !args["timeout"].is_null()) {
    if (!args["timeout"].is_number() || args["timeout"].get<double>() <= 0)
      return reply(std::unexpected(std::string("invalid argument 'timeout': expected milliseconds")));
    timeout = std::chrono::milliseconds(static_cast<long long>(args["timeout"].get<double>()));
  }
  auto settings = ctx.updater;
  // Relies on call_platform_operation having called state_of already; with no state the lock below
  // would fail and the offer be lost.
  std::weak_ptr<PlatformState> state = ctx.state;
  using Checked = std::expected<std::optional<UpdateOffer>, std::string>;
  run_off_main<Checked>([settings, timeout] { return check_for_update(settings, timeout); },
                        [state, reply = std::move(reply)](Checked checked) {
                          if (!checked) return reply(std::unexpected(checked.error()));
                          if (!*checked) return reply(Json{{"available", false}});
                          auto live = state.lock();
                          if (!live) return reply(std::unexpected(std::string("the application is ending")));
                          const UpdateOffer& offer = **checked;
                          // Each successful find gets a fresh id, starting at 1: two checks that
                          // find the same version store it as 1 and 2, and both can be installed.
                          long long id = live->next_offer++;
                          live->offers[id] = offer;
                          Json answer{{"available", true},
                                      {"currentVersion", offer.current_version},
                                      {"version", offer.version},
                                      {"id", id}};
                          // Without a date or notes the key is left out of the answer rather than
                          // set to null.
                          if (offer.date) answer["date"] = *offer.date;
                          if (offer.body) answer["body"] = *offer.body;
                          reply(answer);
                        });
}

// Every refusal comes before `installing` is set, so a rejected call can't leave the flag up and
// block later installs.
void install_update(PlatformContext& ctx, const Json& args, OperationReply reply) {
  auto& state = state_of(ctx);
  if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer())
    return reply(std::unexpected(std::string("invalid argument 'id': expected the id of a checked update")));
  auto offer = state.offers.find(args["id"].get<long long>());
  if (offer == state.offers.end()) return reply(std::unexpected(std::string("unknown update: check for updates first")));
  auto event = text_arg(args, "event");
  if (!event) return reply(std::unexpected(event.error()));
  if (!is_valid_event_name(*event)) return reply(std::unexpected("invalid event name: " + *event));
  if (state.installing) return reply(std::unexpected(std::string("an update is already being installed")));
  state.installing = true;

  auto emit = ctx.emit;
  // The download runs on a worker, so each progress payload is copied and posted, and `emit` is
  // called on the main thread. With no `emit` set, progress is dropped.
  auto on_event = [emit, name = *event](const Json& payload) {
    post_to_main([emit, name, payload] {
      if (emit) emit(name, payload);
    });
  };
  auto settings = ctx.updater;
  auto program = ctx.program_path;
  auto installed = ctx.on_update_installed;
  std::weak_ptr<PlatformState> weak = ctx.state;
  using Installed = std::expected<std::filesystem::path, std::string>;
  run_off_main<Installed>(
      [settings, offer = offer->second, program, on_event] {
        return download_and_install(settings, offer, program, on_event);
      },
      [weak, installed, reply = std::move(reply)](Installed done) {
        // Lowered on success and failure alike, and before the reply, so the page can start
        // another install as soon as it hears back.
        if (auto live = weak.lock()) live->installing = false;
        if (!done) return reply(std::unexpected(done.error()));
        reply(Json(nullptr));
        // Comes after the reply because this callback has the launcher end and start the new
        // program file.
        if (installed) installed(*done);
      });
}

void call_credential(const std::string& operation, const Json& args, OperationReply reply) {
  if (operation == "get")
    return off_main(
        []() -> Result {
          auto token = load_refresh_token();
          if (!token) return std::unexpected(token.error());
          // No stored token is a successful answer of null, distinct from a failure to read the
          // store.
          return *token ? Json(**token) : Json(nullptr);
        },
        std::move(reply));
  if (operation == "set") {
    auto token = text_arg(args, "token");
    if (!token) return reply(std::unexpected(token.error()));
    // JSON text can carry a NUL as an escape, and code that reads the token as a C string would
    // stop there. Refusing it beforehand avoids a shortened token.
    if (token->find('\0') != std::string::npos)
      return reply(std::unexpected(std::string("invalid argument 'token': holds a NUL character")));
    return off_main(
        [token = std::move(*token)]() -> Result {
          auto stored = store_refresh_token(token);
          if (!stored) return std::unexpected(stored.error());
          return nullptr;
        },
        std::move(reply));
  }
  if (operation == "delete")
    return off_main(
        []() -> Result {
          auto deleted = delete_refresh_token();
          if (!deleted) return std::unexpected(deleted.error());
          return nullptr;
        },
        std::move(reply));
  reply(std::unexpected(unknown_operation("credential", operation)));
}

}  // namespace

void call_platform_operation(PlatformContext& ctx, const std::string& origin_uri, const std::string& service,
                             const std::string& operation, const Json& args, OperationReply reply) {
  const KnownFolders folders = known_folders(ctx.local_data_dir, ctx.games_world.get());
  const Caller caller{ctx.window_label, "", is_local_content(origin_uri)};
  // Nothing is dispatched, and no state is made, until the call has been admitted; a refusal goes
  // straight back with its reason.
  auto admission = judge_call(main_window_grants(), folders, caller, service, operation, args);
  if (!admission) return reply(std::unexpected(admission.error()));
  auto& state = state_of(ctx);

  if (service == "path") {
    // These calls may wait for Wine. The worker's shared pointer keeps the games' world alive
    // until it has answered; without one, the call falls through to the known folders.
    if (ctx.games_world && needs_games_world(operation, args))
      return off_main([games_world = ctx.games_world, operation, args] {
        return call_games_world_path(operation, args, *games_world);
      }, std::move(reply));
    return reply(call_path_service(operation, args, folders));
  }
  // Answered directly, because the listeners belong to the main thread's state.
  if (service == "event") return reply(state.listeners.call(operation, args));
  if (service == "window") {
    if (operation == "current_monitor") return reply(current_monitor(ctx.window));
    return reply(std::unexpected(unknown_operation(service, operation)));
  }
  if (service == "dialog") {
    if (operation == "open") return open_file_dialog(ctx.window, args, std::move(reply));
    return reply(std::unexpected(unknown_operation(service, operation)));
  }
  // The worker gets its own copy of the folders, which call_fs_service uses as the ones that must
  // never be removed.
  if (service == "fs")
    return off_main([operation, args, folders] { return call_fs_service(operation, args, folders); }, std::move(reply));
  // The program comes from the admission, not from the page's arguments, so an admitted shell call
  // must carry one.
  if (service == "shell")
    return off_main([operation, program = *admission->program, args] { return call_shell_service(operation, program, args); },
                    std::move(reply));
  if (service == "updater") {
    if (operation == "check") return check_update(ctx, args, std::move(reply));
    if (operation == "download_and_install") return install_update(ctx, args, std::move(reply));
    return reply(std::unexpected(unknown_operation(service, operation)));
  }
  if (service == "credential") return call_credential(operation, args, std::move(reply));
  // Reached when a call was admitted but its service has no branch above, so it still gets a
  // reply.
  reply(std::unexpected(unknown_operation(service, operation)));
}

}  // namespace corvane::shell

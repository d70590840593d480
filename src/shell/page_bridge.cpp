#include "shell/page_bridge.hpp"

#include <glib.h>

#include <memory>

#include "lib/dispatcher.hpp"
#include "shell/bridge_message.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/services/platform_services.hpp"

namespace corvane::shell {

// Nothing that outlives a call (a reply, a worker's task) points here: they
// hold their own copies, so the bridge may go while calls are under way.
struct PageBridge::Impl {
  WebKitUserContentManager* content;  // a reference of ours
  WebKitWebView* view;
  TaskRuntime* runtime;
  PageBridgeOptions options;
  EventSender send_event;
  PlatformContext platform;
  gulong handler = 0;
};

namespace {

// One pending answer: the page's promise, and the script context WebKit
// made for the message, to build the answer's value in.
//
// That context is WebKit's: it keeps one for all messages and replaces it
// after some idle seconds. A strong reference held past the message would
// make us the one to destroy a replaced context (and its script engine),
// which crashed the program now and then when an answer came late, e.g. an
// uninstall waiting on a file. So only a weak reference is kept; when the
// context has gone meanwhile, the answer's text travels as the reply's error
// message, which needs no context, and the page reads it from there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GWeakRef context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)) {
    g_weak_ref_init(&context, c);
  }
  ~PendingReply() {
    g_weak_ref_clear(&context);
    webkit_script_message_reply_unref(reply);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  bool answered = false;

  // The answer travels as JSON text; the page parses it, so nothing in it is
  // ever run as script. A call is answered once; a second answer is a fault
  // of ours, reported and dropped.
  void answer(const CommandResult<Json>& result) {
    if (answered) {
      g_warning("bridge: a second answer to one call was dropped");
      return;
    }
    answered = true;
    Json envelope = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
    const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Still WebKit's while it is alive: our reference from here is never
    // the last one.
    auto* live = static_cast<JSCContext*>(g_weak_ref_get(&context));
    if (!live) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_string(live, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(live);
  }
};

std::vector<std::uint8_t> decode_base64(const std::string& text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::vector<std::uint8_t> out(bytes, bytes + length);
  g_free(bytes);
  return out;
}

void handle_command(PageBridge::Impl& bridge, BridgeMessage& message, std::shared_ptr<PendingReply> pending) {
  CommandCall call;
  call.name = message.command;
  if (message.raw_base64)
    call.arguments = decode_base64(*message.raw_base64);
  else
    call.arguments = std::move(message.args);
  call.app.resource_dir = bridge.options.resource_dir;
  call.app.local_data_dir = bridge.options.local_data_dir;
  call.app.emit = [send = bridge.send_event](std::string_view event, const Json& payload) -> CommandResult<void> {
    send(event, payload);
    return {};
  };
  const std::string name = call.name;
  // Answers of asynchronous commands come from worker threads: hand them to
  // the main loop, where the page's reply channel lives.
  call.resolve = [pending](CommandResult<Json> result) {
    auto shared = std::make_shared<CommandResult<Json>>(std::move(result));
    post_to_main([pending, shared] { pending->answer(*shared); });
  };
  if (!invoke_handler(std::move(call), *bridge.runtime)) pending->answer(std::unexpected(command_not_found_text(name)));
}

void handle_platform(PageBridge::Impl& bridge, const BridgeMessage& message, std::shared_ptr<PendingReply> pending) {
  const std::string& service = message.service;
  const std::string& operation = message.operation;
  const char* uri = webkit_web_view_get_uri(bridge.view);
  call_platform_operation(bridge.platform, uri ? uri : "", service, operation, message.args,
                          [pending](CommandResult<Json> result) { pending->answer(result); });
}

void serve_message(PageBridge::Impl& bridge, JSCValue* value, const std::shared_ptr<PendingReply>& pending) {
  const char* uri = webkit_web_view_get_uri(bridge.view);
  if (!uri || !is_app_uri(uri)) {
    pending->answer(std::unexpected(std::string("calls are accepted from the launcher's own pages only")));
    return;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(std::unexpected(std::string(malformed_message_text) + ": not a text"));
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = read_bridge_message(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!message) {
    pending->answer(std::unexpected(message.error));
    return;
  }
  if (message->kind == BridgeMessage::Kind::command)
    handle_command(bridge, *message, pending);
  else
    handle_platform(bridge, *message, pending);
}

// Runs inside a GTK signal: nothing may leave it as an exception, which would
// end the whole program. Every message gets its answer.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<PageBridge::Impl*>(data);
  std::shared_ptr<PendingReply> pending;
  try {
    // A command's worker may hold the last reference to the reply; its
    // release still happens here on the main thread.
    pending = make_main_thread_shared<PendingReply>(reply, jsc_value_get_context(value));
    serve_message(bridge, value, pending);
  } catch (const std::exception& failure) {
    g_warning("bridge: a message failed: %s", failure.what());
    if (pending && !pending->answered) pending->answer(std::unexpected(CommandError(failure.what())));
  } catch (...) {
    g_warning("bridge: a message failed");
    if (pending && !pending->answered) pending->answer(std::unexpected(CommandError(unknown_failure_text)));
  }
  return TRUE;
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window, TaskRuntime& runtime,
                       PageBridgeOptions options, EventSender send_event)
    : impl_(new Impl{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)),
                     view,
                     &runtime,
                     std::move(options),
                     std::move(send_event),
                     {}}) {
  PlatformContext& platform = impl_->platform;
  platform.window = window;
  platform.emit = impl_->send_event;
  platform.local_data_dir = impl_->options.local_data_dir;
  platform.program_path = impl_->options.program_path;
  platform.on_update_installed = impl_->options.on_update_installed;
  platform.updater = impl_->options.updater;
  platform.games_world = impl_->options.games_world;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvane", nullptr);
  impl_->handler =
      g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), impl_.get());
}

PageBridge::~PageBridge() {
  g_signal_handler_disconnect(impl_->content, impl_->handler);
  webkit_user_content_manager_unregister_script_message_handler(impl_->content, "corvane");
  g_object_unref(impl_->content);
}

}  // namespace corvane::shell

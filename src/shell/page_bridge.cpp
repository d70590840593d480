#include "shell/page_bridge.hpp"

#include <glib.h>

#include <memory>

#include "lib/dispatcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#if __has_include("shell/platform_services.hpp")
#include "shell/platform_services.hpp"
#define CORVANE_HAS_PLATFORM_SERVICES 1
#endif

namespace corvane::shell {

struct PageBridge::Impl {
  WebKitWebView* view;
  GtkWindow* window;
  TaskRuntime* runtime;
  PageBridgeOptions options;
  EventSender send_event;
#ifdef CORVANE_HAS_PLATFORM_SERVICES
  PlatformContext platform;
#endif
};

namespace {

// One pending answer: the page's promise, and the script context to build
// the answer's value in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The answer travels as JSON text; the page parses it, so nothing in it is
  // ever run as script.
  void answer(const CommandResult<Json>& result) {
    Json envelope = result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}};
    const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

std::vector<std::uint8_t> decode_base64(const std::string& text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::vector<std::uint8_t> out(bytes, bytes + length);
  g_free(bytes);
  return out;
}

void handle_command(PageBridge::Impl& bridge, const Json& message, std::shared_ptr<PendingReply> pending) {
  CommandCall call;
  call.name = message.value("command", "");
  if (message.contains("raw") && message["raw"].is_string())
    call.arguments = decode_base64(message["raw"].get<std::string>());
  else
    call.arguments = message.contains("args") ? message["args"] : Json::object();
  call.app.resource_dir = bridge.options.resource_dir;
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
  if (!invoke_handler(std::move(call), *bridge.runtime))
    pending->answer(std::unexpected(command_not_found_text(name)));
}

void handle_platform(PageBridge::Impl& bridge, const Json& message, std::shared_ptr<PendingReply> pending) {
  const std::string service = message.value("service", "");
  const std::string operation = message.value("operation", "");
  const Json args = message.contains("args") ? message["args"] : Json::object();
#ifdef CORVANE_HAS_PLATFORM_SERVICES
  const char* uri = webkit_web_view_get_uri(bridge.view);
  call_platform_operation(bridge.platform, uri ? uri : "", service, operation, args,
                          [pending](CommandResult<Json> result) { pending->answer(result); });
#else
  (void)bridge;
  (void)args;
  if (service == "event" && (operation == "listen" || operation == "unlisten")) {
    pending->answer(Json(nullptr));
    return;
  }
  pending->answer(std::unexpected(service + "." + operation + " not allowed"));
#endif
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& bridge = *static_cast<PageBridge::Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  const char* uri = webkit_web_view_get_uri(bridge.view);
  if (!uri || !is_app_uri(uri)) {
    pending->answer(std::unexpected(std::string("calls are accepted from the launcher's own pages only")));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(std::unexpected(std::string("malformed bridge message")));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  Json message = Json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object()) {
    pending->answer(std::unexpected(std::string("malformed bridge message")));
    return TRUE;
  }
  const std::string kind = message.value("kind", "");
  if (kind == "command")
    handle_command(bridge, message, pending);
  else if (kind == "platform")
    handle_platform(bridge, message, pending);
  else
    pending->answer(std::unexpected(std::string("malformed bridge message")));
  return TRUE;
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window, TaskRuntime& runtime,
                       PageBridgeOptions options, EventSender send_event)
    : impl_(new Impl{view, window, &runtime, std::move(options), std::move(send_event)
#ifdef CORVANE_HAS_PLATFORM_SERVICES
                     , {}
#endif
      }) {
#ifdef CORVANE_HAS_PLATFORM_SERVICES
  impl_->platform.window = window;
  impl_->platform.emit = impl_->send_event;
  impl_->platform.local_data_dir = impl_->options.local_data_dir;
  impl_->platform.program_path = impl_->options.program_path;
  impl_->platform.on_update_installed = impl_->options.on_update_installed;
#endif
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvane", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), impl_);
}

}  // namespace corvane::shell

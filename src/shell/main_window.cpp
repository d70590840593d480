/*
 * Builds the launcher's GTK window around a WebKit view and keeps that view on the app's own
 * content. create_main_window first prepares the web context and its custom scheme, then the view
 * and the window, and attaches the page bridge before it loads the entry document. Page calls come
 * in through the bridge. Events go out through emit_to_page, which moves them to the main loop and
 * drops them once the window's `alive` flag is cleared.
 */
#include "shell/main_window.hpp"

#include <atomic>
#include <memory>

#include "corvane/build_config.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_bridge.hpp"
#include "shell/render_policy.hpp"

namespace corvane::shell {

// Signal handlers, the bridge's event sender and posted events hold raw pointers to this struct,
// and nothing here frees it, so those pointers stay valid after the GTK window is destroyed.
struct MainWindow {
  GtkWidget* window = nullptr;
  // Owned by the window it is packed into, so queued work must look at `alive` before using it.
  WebKitWebView* view = nullptr;
  // A reference of ours, held until the window's "destroy" handler clears it.
  WebKitWebContext* web_context = nullptr;
  // Cleared when the window goes away; events posted afterwards are dropped.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<PageBridge> bridge;
};

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(app_origin) + "/";
  return uri.starts_with(prefix) || uri == app_origin;
}

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default handling; TRUE means it was settled here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The launcher has exactly one window.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing URI becomes empty text, which matches neither permitted form and is refused below.
  std::string_view target = uri ? uri : "";
  if (is_app_uri(target) || target == "about:blank") return FALSE;
  // Anything else is opened by the user's own handler through open_path, not here.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void set_window_icon(const AppContext& context) {
  // The pixbuf uses the buffer it is given without copying it, so it gets a copy of its own, freed
  // by the callback when the pixbuf goes. The image is 32 by 32 RGBA, 128 bytes a row, so the data
  // must hold 32 * 128 = 4096 bytes.
  auto* pixels = static_cast<guchar*>(g_memdup2(context.window_icon_rgba.data(), context.window_icon_rgba.size()));
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, [](guchar* data, gpointer) { g_free(data); }, nullptr);
  gtk_window_set_default_icon(icon);
  // GTK keeps its own reference to the default icon, so ours can go.
  g_object_unref(icon);
}

// The local build trusts exactly the local community service's certificate,
// for its loopback host only; never the system's trust store.
void trust_local_service(WebKitWebContext* web_context) {
  if (!build::local_service) return;
  const char* cert_file = g_getenv("CORVANE_LOCAL_SERVICE_CERT");
  if (!cert_file || !*cert_file) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(cert_file, &error);
  if (!certificate) {
    // An unreadable certificate doesn't stop the start: the window is still made, only without the
    // exception for the local service.
    g_printerr("cannot read the local service certificate %s: %s\n", cert_file, error->message);
    g_error_free(error);
    return;
  }
  // The exception is matched by host, so it applies to requests that use this literal address, not
  // to ones that name the host as "localhost".
  webkit_web_context_allow_tls_certificate_for_host(web_context, certificate, "127.0.0.1");
  g_object_unref(certificate);
}

// Hands the session the window's existing view instead of making another. WebKit expects a view
// created with "is-controlled-by-automation" here, which create_main_window sets under the same
// option that permits automation.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corvane-launcher");
  webkit_application_info_set_version(info, 0, 1, 12);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), data);
}

}  // namespace

MainWindow* create_main_window(GtkApplication* app, const AppContext& context, const MainWindowOptions& options,
                               TaskRuntime& runtime) {
  // The configuration must list at least one window, since front() is undefined on an empty list;
  // further entries are ignored here.
  const WindowConfig& config = context.configuration.windows.front();
  auto* self = new MainWindow();  // lives as long as the process

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", config.dark_theme, nullptr);
  set_window_icon(context);

  const std::string data_dir = (options.local_data_dir / "webview").string();
  const std::string cache_dir = (options.local_data_dir / "webview-cache").string();
  WebKitWebsiteDataManager* data_manager =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                      cache_dir.c_str(), nullptr);
  self->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds its own reference to the data manager from here on.
  g_object_unref(data_manager);
  trust_local_service(self->web_context);

  // The scheme must be registered before the load at the end of this function, which already asks
  // for a page under it.
  webkit_web_context_register_uri_scheme(self->web_context, app_scheme, answer_app_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->web_context);
  // Secure registration keeps pages of this scheme from being treated as insecure origins; the
  // CORS one lets cross-origin requests to the scheme be made under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

  WebKitUserContentManager* content = new_bridge_content_manager();

  if (options.automation) {
    webkit_web_context_set_automation_allowed(self->web_context, TRUE);
    g_signal_connect(self->web_context, "automation-started", G_CALLBACK(on_automation_started), self);
  }

  // These three properties can only be given at construction, so the view is made with
  // g_object_new and the content manager and context must exist first.
  self->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context, "user-content-manager",
                                   content, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->view);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Compositing on software OpenGL costs far more memory and start-up time
  // than painting in software; with a GPU, WebKit's default stays.
  if (renders_in_software())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The page (or a WebDriver session) asked to close: close the window like the user would.
  g_signal_connect_swapped(self->view, "close",
                           G_CALLBACK(+[](MainWindow* w) { gtk_window_close(GTK_WINDOW(w->window)); }), self);

  self->window = gtk_application_window_new(app);
  gtk_widget_set_name(self->window, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(self->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(self->window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(self->window), config.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(self->window), config.focus);
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  g_signal_connect_swapped(self->window, "destroy", G_CALLBACK(+[](MainWindow* w) {
                             // Cleared before anything else is released, so events still queued on
                             // the main loop find the flag down and leave the view alone.
                             w->alive->store(false);
                             // Dropping the last reference lets the web processes end
                             // cleanly, which writes the page's storage to disk.
                             g_clear_object(&w->web_context);
                           }),
                           self);

  PageBridgeOptions bridge_options{options.local_data_dir,      options.resource_dir, options.program_path,
                                   options.on_update_installed, options.updater,      options.games_world};
  // The bridge's events take the same path as all others, through emit_to_page; capturing `self`
  // works because the struct outlives the window.
  self->bridge = std::make_unique<PageBridge>(content, self->view, GTK_WINDOW(self->window), runtime, bridge_options,
                                              [self](std::string_view event, const Json& payload) {
                                                emit_to_page(self, event, payload);
                                              });

  webkit_web_view_load_uri(self->view, (std::string(app_origin) + "/" + config.url).c_str());
  gtk_widget_show_all(self->window);
  return self;
}

// Accepts null and returns null, so it can be asked before a window exists.
GtkWindow* main_window_widget(MainWindow* window) { return window ? GTK_WINDOW(window->window) : nullptr; }

// `window` must not be null. The event name and payload are turned into text on the calling
// thread, so the posted task shares no data with the caller.
void emit_to_page(MainWindow* window, std::string_view event, const Json& payload) {
  auto alive = window->alive;
  post_to_main([window, alive, event = std::string(event), text = payload.dump()] {
    if (!alive->load()) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", text.c_str());
    // Name and payload travel as arguments, not as part of the script text, so quotes or code
    // inside them can't change what runs. The script's own test drops the event when the page has
    // no bridge object, and the null callback means the result is not awaited.
    webkit_web_view_call_async_javascript_function(
        window->view, "if (window.__CORVANE_BRIDGE__) window.__CORVANE_BRIDGE__.deliver(event, payload);", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace corvane::shell

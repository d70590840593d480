// The built front-end in a real web view on a private Xvfb display, served by
// the asset server from the compiled-in table: the themed document comes up
// with its bundled fonts and, with no community service to answer, its offline
// message; it asks no host but the configured services.
// A screenshot is kept under <build>/test-artifacts/.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/build_config.hpp"
#include "shell/asset_scheme.hpp"
#include "support/gtk_display.hpp"

namespace {

// The assignment exists so that the call runs during static initialisation, before any test
// starts. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* display = ::testing::AddGlobalTestEnvironment(new corvane::test::GtkDisplay(1280, 800));

// Drives the default GLib main loop from the calling thread until the condition holds. WebKit's
// signals and async callbacks run inside these iterations, so a plain blocking wait would never
// see them arrive. The condition is tested before the deadline, so one that already holds succeeds
// whatever the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The non-blocking iteration keeps the deadline check reachable when no event comes, and the 5
    // ms sleep, taken only when nothing was dispatched, avoids a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The signal handlers get this struct's address, so it must stay in place while the view can still
// emit.
struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // URIs in the order their loads started, the document's own included; repeats are kept.
  std::vector<std::string> requested;
  bool loaded = false;
};

// Runs an async function body in the page and gives back its JSON text result.
std::string run_script(WebKitWebView* view, const char* body) {
  struct Call {
    bool done = false;
    std::string result;
  } call;
  // The null world name selects the page's own script world, and -1 marks the body as
  // null-terminated. A promise the body returns is settled before the callback runs, which is what
  // lets the script use await.
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A thrown exception or rejected promise arrives as a null value. Its message becomes the
        // result, which is not valid JSON, so the caller's parse check fails and prints it.
        if (value == nullptr) {
          call->result = std::string("script failed: ") + error->message;
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          call->result = text;
          g_free(text);
          g_object_unref(value);
        }
        call->done = true;
      },
      &call);
  EXPECT_TRUE(pump_until([&] { return call.done; }, std::chrono::seconds(30))) << "script did not finish";
  return call.result;
}

TEST(DocumentWindow, ShowsTheThemedDocumentWithBundledFontsAndNoOutsideRequest) {
  // An ephemeral context keeps no website data on disk, so no cache or storage from an earlier run
  // can affect the result.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "corvane", corvane::shell::answer_app_scheme_request, nullptr,
                                         nullptr);
  // Secure keeps the scheme's resources from counting as mixed content; CORS-enabled lets CORS
  // requests be made to it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");

  Page page;
  // The context can only be given at construction, hence g_object_new with the property.
  page.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(page.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Connected before the load starts, so that the main document's request is recorded too. The
  // unary plus turns the lambda into the plain function pointer that G_CALLBACK casts.
  g_signal_connect(page.view, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
                     static_cast<Page*>(data)->requested.emplace_back(webkit_web_resource_get_uri(resource));
                   }),
                   &page);
  g_signal_connect(page.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // WebKit also reports FINISHED after a failed load, so this flag only ends
                     // the wait; the script's results show whether the right document came up.
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Page*>(data)->loaded = true;
                   }),
                   &page);
  page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(page.window), 980, 720);
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  gtk_widget_show_all(page.window);
  webkit_web_view_load_uri(page.view, "corvane://localhost/index.html");
  ASSERT_TRUE(pump_until([&] { return page.loaded; }, std::chrono::seconds(30))) << "the document did not load";

  // Each until polls up to 400 times at 25 ms, about 10 s, so both waits and the 400 ms pause fit
  // in run_script's 30 s. fonts.load starts the loading itself and yields an empty list when no
  // face matches. The pause comes before the width is read because getBoundingClientRect includes
  // any transform still running. A dialog that never appears makes getComputedStyle throw on null,
  // which comes back as a script failure.
  const std::string text = run_script(page.view, R"js(
    const until = async (test) => {
      for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 25));
      return test();
    };
    await until(() => document.querySelector('mat-toolbar'));
    await document.fonts.ready;
    const statuses = async (font) => (await document.fonts.load(font)).map((face) => face.status);
    const colour = (selector) => {
      const element = document.querySelector(selector);
      return element ? getComputedStyle(element).backgroundColor : 'missing';
    };
    const result = {
      title: document.title,
      bodyClasses: document.body.className,
      bodyFont: getComputedStyle(document.body).fontFamily,
      bodyBackground: colour('body'),
      toolbarBackground: colour('mat-toolbar'),
      roboto300: await statuses('300 16px Roboto'),
      roboto400: await statuses('400 16px Roboto'),
      roboto500: await statuses('500 16px Roboto'),
      icons: await statuses('24px "Material Icons"'),
      iconsOutlined: await statuses('24px "Material Icons Outlined"'),
      iconWidth: document.querySelector('.material-icons').getBoundingClientRect().width,
    };
    // Layout classes, with inline styles standing in for a component's own rules.
    const probe = (html, parent = document.body) => {
      const holder = document.createElement('div');
      holder.innerHTML = html;
      parent.appendChild(holder);
      return getComputedStyle(holder.firstElementChild);
    };
    const row = probe('<div class="row center-h"></div>');
    const column = probe('<div class="column center-h"></div>');
    const rowV = probe('<div class="row center-v"></div>');
    const columnV = probe('<div class="column center-v"></div>');
    const outside = probe('<div class="row"></div>', document.documentElement);
    const spaced = probe('<div class="p-16 mt-8" style="padding: 4px; margin-top: 2px"></div>');
    const sized = probe('<span class="font-12 adjust-line-height" style="font-size: 30px"></span>');
    result.layout = {
      row: [row.display, row.flexDirection, row.justifyContent, row.alignItems],
      column: [column.display, column.flexDirection, column.justifyContent, column.alignItems],
      rowV: [rowV.justifyContent, rowV.alignItems],
      columnV: [columnV.justifyContent, columnV.alignItems],
      outsideTypography: outside.display,
      spacing: [spaced.paddingLeft, spaced.marginTop],
      font: [sized.fontSize, sized.lineHeight],
    };
    // Outside the launcher program no community service answers: the front-end
    // starts offline and says so in a message dialog.
    await until(() => document.querySelector('.mat-mdc-dialog-surface'));
    await new Promise((r) => setTimeout(r, 400));
    result.dialogText = document.querySelector('.mat-mdc-dialog-title')?.textContent.trim();
    result.dialogSurface = colour('.mat-mdc-dialog-surface');
    result.dialogTitle = colour('.mat-mdc-dialog-title');
    result.dialogTitleText = getComputedStyle(document.querySelector('.mat-mdc-dialog-title')).textTransform;
    result.dialogWidth = document.querySelector('.mat-mdc-dialog-container').getBoundingClientRect().width;
    return JSON.stringify(result);
  )js");
  // With exceptions turned off, bad input gives a discarded value, and the assertion stops the
  // test before anything is looked up in it.
  const auto result = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << text;

  EXPECT_EQ(result["title"], "Corvane Launcher");
  EXPECT_EQ(result["bodyClasses"], "mat-typography mat-app-background");
  EXPECT_EQ(result["bodyFont"], "Roboto, \"Helvetica Neue\", sans-serif");
  // Computed colours come back in rgb() form however the stylesheet writes them.
  EXPECT_EQ(result["bodyBackground"], "rgb(48, 48, 48)");
  EXPECT_EQ(result["toolbarBackground"], "rgb(33, 33, 33)");
  // An empty list would let the inner loop pass without checking anything, so emptiness is tested
  // first.
  for (const char* family : {"roboto300", "roboto400", "roboto500", "icons", "iconsOutlined"}) {
    ASSERT_TRUE(result[family].is_array()) << family;
    EXPECT_FALSE(result[family].empty()) << family << ": no face of the family was asked for";
    for (const auto& status : result[family]) EXPECT_EQ(status, "loaded") << family;
  }
  // A ligature the icon font knows is one 24 px glyph, not the word "settings".
  EXPECT_EQ(result["iconWidth"], 24);
  EXPECT_EQ(result["dialogSurface"], "rgb(66, 66, 66)");
  EXPECT_EQ(result["dialogTitle"], "rgb(33, 33, 33)");
  EXPECT_EQ(result["dialogTitleText"], "uppercase");
  EXPECT_GE(result["dialogWidth"].get<double>(), 400.0);
  EXPECT_LE(result["dialogWidth"].get<double>(), 650.0);

  // center-h centres along a row but across a column; center-v the other way round.
  EXPECT_EQ(result["layout"]["row"], nlohmann::json({"flex", "row", "center", "normal"}));
  // The values are display, flex-direction, justify-content and align-items; "normal" is the
  // initial value, meaning no rule set that axis.
  EXPECT_EQ(result["layout"]["column"], nlohmann::json({"flex", "column", "normal", "center"}));
  // Only justify-content and align-items are listed here. Vertical is a row's cross axis, so the
  // centring shows up in the second value.
  EXPECT_EQ(result["layout"]["rowV"], nlohmann::json({"normal", "center"}));
  EXPECT_EQ(result["layout"]["columnV"], nlohmann::json({"center", "normal"}));
  // This div hangs from the html element, outside the body and its mat-typography class, and there
  // the row class leaves a div's default display alone.
  EXPECT_EQ(result["layout"]["outsideTypography"], "block");
  // The inline styles ask for 4px and 2px and would beat ordinary stylesheet rules, so 16px and
  // 8px show that the classes' rules are marked important.
  EXPECT_EQ(result["layout"]["spacing"], nlohmann::json({"16px", "8px"}));
  // The class's 12px wins over the inline 30px, and the line height is 1.5 times that: 12 × 1.5 =
  // 18.
  EXPECT_EQ(result["layout"]["font"], nlohmann::json({"12px", "18px"}));
  // textContent ignores text-transform, so the title is compared in its source spelling although
  // it is displayed in capitals.
  EXPECT_EQ(result["dialogText"], "Server Offline");

  // With nothing recorded, the loop over the requests below would pass without checking one.
  ASSERT_FALSE(page.requested.empty());
  // Apart from the document itself, only the configured community services are asked.
  const std::vector<std::string> services = {
      std::string("https://") + corvane::build::launcher_api_host + "/",
      std::string("https://") + corvane::build::launcher_api_mirror_host + "/",
      std::string("https://") + corvane::build::server_hub_host + "/",
      std::string("https://") + corvane::build::server_hub_mirror_host + "/",
      std::string("https://") + corvane::build::public_server_list_host + "/",
  };
  // Each service prefix ends in a slash, so a longer host name that merely begins with a service's
  // name does not match. A data: URI carries its content inline and reaches no host.
  for (const std::string& uri : page.requested) {
    const bool service = std::ranges::any_of(services, [&](const std::string& s) { return uri.starts_with(s); });
    EXPECT_TRUE(uri.starts_with("corvane://localhost/") || uri.starts_with("data:") || service)
        << "outside request: " << uri;
  }

  // The screenshot of the document with the dialog open.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      page.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* shot = static_cast<Shot*>(data);
        // No error is collected, so a failed snapshot shows as a null surface; the separate done
        // flag tells that apart from a timeout. The surface belongs to the caller, which destroys
        // it after writing.
        shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        shot->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }, std::chrono::seconds(30)));
  ASSERT_NE(shot.surface, nullptr) << "no snapshot";
  const std::filesystem::path artifacts = std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  // A failed write is recorded without ending the test, so the cleanup below still runs.
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, (artifacts / "document-shell.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot.surface);

  // Destroying the window takes the view with it, while the page struct its handlers point to is
  // still alive.
  gtk_widget_destroy(page.window);
  g_object_unref(context);
}

}  // namespace

#include "shell/application.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <csignal>
#include <exception>
#include <fstream>
#include <optional>

#include "lib/app_context.hpp"
#include "lib/task_runtime.hpp"
#include "os/http_client.hpp"
#include "os/private_folder.hpp"
#include "shell/main_window.hpp"
#include "shell/services/path_service.hpp"
#include "shell/services/updater.hpp"
#include "shell/web_processes.hpp"

namespace corvane::shell {

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

struct Launcher {
  AppContext context;
  MainWindowOptions options;
  MainWindow* window = nullptr;
  TaskRuntime* runtime = nullptr;
  // Set when an update replaced the program: started again once this one ends.
  std::filesystem::path restart_program;
};

// Start-up steps can be watched (tests do) with CORVANE_TRACE_STARTUP=1.
void trace(const char* what) {
  static const bool enabled = [] {
    const char* value = std::getenv("CORVANE_TRACE_STARTUP");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  if (enabled) std::fprintf(stderr, "startup: %s\n", what);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextThread {
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextThread*>(data);
  try {
    job->context = build_app_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

AppContext build_context_on_its_own_thread() {
  ContextThread job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack);
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes, build_context_thread, &job); error != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_attr_destroy(&attributes);
  pthread_setname_np(thread, "app-context-new");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during creation: " + job.failure);
  return std::move(*job.context);
}

// The web view's helper processes write the page's storage as they end;
// give them a bounded moment to do so before the process ends. Other
// children (an opener still running) are not waited for.
void wait_for_web_processes(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!web_helper_children().empty() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

// A session bus is named by the environment or sits at its usual socket.
// Without either, GLib would try to start one through X11, which can hang;
// the launcher then runs on its own instead.
bool session_bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

std::filesystem::path program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

MainWindow* find_main_window(GtkApplication* app) {
  auto* launcher = static_cast<Launcher*>(g_object_get_data(G_OBJECT(app), "corvane-launcher"));
  return launcher ? launcher->window : nullptr;
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto* launcher = static_cast<Launcher*>(data);
  auto* app = GTK_APPLICATION(application);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (!launcher->window) {
      launcher->window = create_main_window(app, launcher->context, launcher->options, *launcher->runtime);
      trace("window main created");
    }
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  focus_main_window(app, args, cwd ? cwd : "");
  return 0;
}

// The only option the program knows: started by a WebDriver session. The
// rest goes to GTK.
struct CommandLine {
  bool automation = false;
  std::vector<char*> gtk_args;
};

CommandLine read_command_line(int argc, char** argv) {
  CommandLine command_line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
      command_line.automation = true;
    else
      command_line.gtk_args.push_back(argv[i]);
  }
  return command_line;
}

// Makes the application and takes the single-instance name. A second start
// hands its command line over to the running one and ends here.
GtkApplication* start_single_instance(Launcher& launcher, CommandLine& command_line) {
  const auto& config = launcher.context.configuration;
  g_set_prgname("corvane-launcher");
  g_set_application_name(config.product_name.c_str());
  const bool unique = session_bus_available();
  // Keep GLib (and the web view's helpers) from trying to start a bus.
  if (!unique) g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  GtkApplication* app = gtk_application_new(config.identifier.c_str(),
                                            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                           (unique ? 0 : G_APPLICATION_NON_UNIQUE)));
  g_object_set_data(G_OBJECT(app), "corvane-launcher", &launcher);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &launcher);

  // Registering starts GTK, which ends the process with its own exit code
  // when no display can be opened; make that the fatal start-up failure.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    fatal(std::string("running the application failed: cannot open display ") +
          (display ? display : "(DISPLAY is not set)"));
  }

  // The single-instance service comes first: a second start ends here.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string message = std::string("running the application failed: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    fatal(message);
  }
  trace("service initialised: single-instance");
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Hands the arguments and folder over; the running instance answers 0.
    int gtk_argc = static_cast<int>(command_line.gtk_args.size());
    g_application_run(G_APPLICATION(app), gtk_argc, command_line.gtk_args.data());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (!unique || !g_application_get_dbus_connection(G_APPLICATION(app)))
    std::fprintf(stderr, "warning: no session bus; a second start of the launcher will not find this one\n");
  return app;
}

// The updater's settings are the configuration's "updater" section.
void start_updater(Launcher& launcher) {
  if (auto updater = updater_settings_for(launcher.context, launcher.options.program_path)) {
    launcher.options.updater = std::move(*updater);
    if (!launcher.options.updater.cannot_install.empty())
      std::fprintf(stderr, "the launcher cannot update itself (%s); no update will be looked for\n",
                   launcher.options.updater.cannot_install.c_str());
  } else {
    std::fprintf(stderr, "the updater is off: %s\n", updater.error().c_str());
  }
  trace("service initialised: updater");
}

// The games' world gets ready while the window opens: a new Wine prefix
// takes tens of seconds, which the first game settings would otherwise
// wait for. In the Wine order, so that the page's display and registry
// calls find it ready.
// CORVANE_WINE_WARM_UP=0 leaves it to the first call (tests that start
// many launchers on throw-away profiles).
void start_games_world(Launcher& launcher) {
  launcher.options.games_world =
      std::make_shared<wine::GamesWorld>(launcher.options.local_data_dir, documents_folder());
  if (const char* warm_up = std::getenv("CORVANE_WINE_WARM_UP"); !warm_up || std::strcmp(warm_up, "0") != 0) {
    launcher.runtime->submit_in_order([games_world = launcher.options.games_world] {
      if (auto folders = games_world->folders(); !folders)
        std::fprintf(stderr, "the games' world is not ready: %s\n", folders.error().c_str());
    });
  }
  // The shell service runs `cmd` in the games' world.
  trace("service initialised: shell");
}

// What the window's services need, in the order the page may first call them.
void start_services(Launcher& launcher, bool automation) {
  launcher.options.automation = automation;
  launcher.options.local_data_dir = local_data_dir(launcher.context.configuration.identifier);
  launcher.options.program_path = program_path();
  launcher.options.resource_dir = launcher.options.program_path.parent_path();
  start_updater(launcher);
  // The dialogs open on the display that GTK opened above.
  if (!gdk_display_get_default()) fatal("running the application failed: the dialog service has no display");
  trace("service initialised: dialog");
  // Private whatever the umask: it holds the user's records, the Wine prefix
  // and the helper that Wine runs.
  if (auto made = os::make_private_folder(launcher.options.local_data_dir); !made)
    std::fprintf(stderr, "warning: the local-data folder %s cannot be made: %s\n",
                 launcher.options.local_data_dir.c_str(), made.error().c_str());
  trace("service initialised: fs");
  launcher.runtime = new TaskRuntime();
  start_games_world(launcher);
  launcher.options.on_update_installed = [&launcher](const std::filesystem::path& program) {
    launcher.restart_program = program;
    gtk_window_close(main_window_widget(launcher.window));
  };
}

// The window is gone: end now, without waiting for command tasks, or start
// the updated program in this one's place.
[[noreturn]] void end_after_the_window(GtkApplication* app, const Launcher& launcher) {
  trace("window main closed");
  wait_for_web_processes(std::chrono::seconds(3));
  if (!launcher.restart_program.empty()) {
    // Let go of the single-instance name first, or the new copy would hand
    // over to this one and end.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    const std::string failure = exec_program(launcher.restart_program);
    std::fprintf(stderr, "starting the updated launcher failed: %s\n", failure.c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

void focus_main_window(GtkApplication* app, const std::vector<std::string>&, const std::string&) {
  GtkWindow* window = main_window_widget(find_main_window(app));
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) return;
  // Presenting only raises and focuses here: the window is visible and not minimised.
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  trace("focus requested for window main");
}

[[noreturn]] void run(int argc, char** argv) {
  CommandLine command_line = read_command_line(argc, argv);

  // A peer closing a connection must end that transfer, not the program.
  std::signal(SIGPIPE, SIG_IGN);
  os::initialise_http_client();

  auto* launcher = new Launcher();
  launcher->context = build_context_on_its_own_thread();
  trace("context built");

  GtkApplication* app = start_single_instance(*launcher, command_line);
  start_services(*launcher, command_line.automation);

  int gtk_argc = static_cast<int>(command_line.gtk_args.size());
  g_application_run(G_APPLICATION(app), gtk_argc, command_line.gtk_args.data());
  end_after_the_window(app, *launcher);
}

int app_main(int argc, char** argv) { run(argc, argv); }

int process_main(int argc, char** argv) { return app_main(argc, argv); }

}  // namespace corvane::shell

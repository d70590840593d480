// Start-up and run of the launcher on GTK: single instance first, then the
// other services, the context built on a thread of its own, the window `main`.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvane::shell {

int process_main(int argc, char** argv);
int app_main(int argc, char** argv);
[[noreturn]] void run(int argc, char** argv);

// A second start of the launcher reached this instance: bring the window
// forward when it is visible and not minimised. The arguments are not used.
void focus_main_window(GtkApplication* app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace corvane::shell

// The page's window service: the monitor that holds the window.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json_fwd.hpp>

namespace corvane::shell {

// {name, size: {width, height}, position: {x, y}, scaleFactor}, sizes and
// position in physical pixels; null when the window is not on a monitor.
nlohmann::json current_monitor(GtkWindow* window);

}  // namespace corvane::shell

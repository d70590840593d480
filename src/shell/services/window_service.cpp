/*
 * Describes the monitor under a GTK window as JSON, giving JSON null as soon as one step of the
 * lookup from window to monitor finds nothing.
 */
#include "shell/services/window_service.hpp"

#include <nlohmann/json.hpp>

namespace corvane::shell {

nlohmann::json current_monitor(GtkWindow* window) {
  if (!window) return nullptr;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A widget has no GDK window until it is realized, so a call before that answers null.
  if (!surface || !display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // GDK measures in application pixels; the page wants device pixels.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // With a scale of 2, a monitor of 1280 by 720 application pixels is reported as 2560 by 1440.
  return {{"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"scaleFactor", scale}};
}

}  // namespace corvane::shell

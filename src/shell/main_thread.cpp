#include "shell/main_thread.hpp"

#include <memory>
#include <thread>

#include <glib.h>

namespace corvane::shell {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // Idle sources of one priority run in the order they were added, so posted
  // tasks (progress events in particular) keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace corvane::shell

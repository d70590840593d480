// The page's dialog service: the file and folder chooser.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "lib/argument_reader.hpp"

namespace corvane::shell {

// Opens a chooser over `parent` for {directory, multiple, title, defaultPath,
// filters: [{name, extensions}]}. `done` gets the chosen path (a list of
// paths with multiple), or null when the user cancels. Main thread only.
void open_file_dialog(GtkWindow* parent, const ArgumentReader& in, std::function<void(Result<nlohmann::json>)> done);

}  // namespace corvane::shell

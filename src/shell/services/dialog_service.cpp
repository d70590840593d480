/*
 * Shows a GTK file chooser without blocking and reports its outcome through a callback.
 * open_file_dialog reads the arguments, builds the dialog, lets add_filters attach the file
 * filters and then hands the callback to the "response" handler inside a heap-allocated Pending.
 * Bad arguments are answered through the same callback before the function returns; otherwise the
 * answer comes later from the main loop, with chosen turning the selection into JSON.
 */
#include "shell/services/dialog_service.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace corvane::shell {
namespace {

using Done = std::function<void(Result<nlohmann::json>)>;

// Adds one GTK filter for each entry, in the given order. A missing "filters" argument is fine and
// adds none. On a malformed entry the filters added so far stay on the chooser, so the caller has
// to discard the dialog.
Result<void> add_filters(GtkFileChooser* chooser, const ArgumentReader& in) {
  auto given = in.optional_value("filters");
  if (!given) return std::unexpected(given.error());
  if (!*given) return {};
  const auto& filters = **given;
  constexpr std::string_view filter_list = "a sequence of {name, extensions}";
  if (!filters.is_array()) return std::unexpected(in.type_error("filters", filters, filter_list));
  for (const auto& entry : filters) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("extensions") ||
        !entry["extensions"].is_array())
      return std::unexpected(in.type_error("filters", entry, filter_list));
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string()) {
        // A new filter has only a floating reference until a chooser takes it. Sinking that
        // reference and then dropping it frees the filter on this early exit.
        g_object_unref(g_object_ref_sink(filter));
        return std::unexpected(in.type_error("filters", extension, "an extension string"));
      }
      // Windows file names ignore case; "exe" must also find GAME.EXE.
      std::string pattern = "*.";
      for (char c : extension.get<std::string>()) {
        // Each ASCII letter becomes a bracket pair and other characters stay as they are, so "7z"
        // gives "*.7[zZ]".
        if (g_ascii_isalpha(c))
          pattern += std::string("[") + g_ascii_tolower(c) + g_ascii_toupper(c) + "]";
        else
          pattern += c;
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return {};
}

// The shape follows the request and not the number of files picked: with multiple set, one file
// still comes back as a list of one.
nlohmann::json chosen(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    nlohmann::json path = name ? nlohmann::json(name) : nlohmann::json(nullptr);
    g_free(name);
    return path;
  }
  nlohmann::json paths = nlohmann::json::array();
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item; item = item->next) paths.push_back(static_cast<const char*>(item->data));
  g_slist_free_full(names, g_free);
  return paths;
}

// Carries what the response handler needs after open_file_dialog has returned. The handler is a
// plain function without captures, so this travels as its data pointer.
struct Pending {
  Done done;
  bool multiple;
};

}  // namespace

void open_file_dialog(GtkWindow* parent, const ArgumentReader& in, Done done) {
  auto directory = in.boolean_or("directory", false);
  auto multiple = in.boolean_or("multiple", false);
  if (!directory) return done(std::unexpected(directory.error()));
  if (!multiple) return done(std::unexpected(multiple.error()));
  std::string title = *directory ? "Select Folder" : "Open File";
  // A title or folder that is not a text is passed over: the chooser works without.
  auto given_title = in.optional_value("title");
  if (given_title && *given_title && (*given_title)->is_string()) title = (*given_title)->get<std::string>();

  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent,
                                  *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  "_Cancel", GTK_RESPONSE_CANCEL, *directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT,
                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, *multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Without a folder of the caller's, start in the home folder: GTK would start
  // in "Recent", which lists no folders and takes no typed location.
  auto given_folder = in.optional_value("defaultPath");
  const std::string start_folder = given_folder && *given_folder && (*given_folder)->is_string()
                                       ? (*given_folder)->get<std::string>()
                                       : std::string(g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
  if (auto filters = add_filters(chooser, in); !filters) {
    // No response handler is connected yet, so the dialog is destroyed here and the callback, not
    // yet moved into a Pending, is called directly.
    gtk_widget_destroy(dialog);
    return done(std::unexpected(filters.error()));
  }

  auto* pending = new Pending{std::move(done), *multiple};
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                          // Takes ownership, so the Pending is freed when the handler ends, after
                          // its callback has run.
                          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                          nlohmann::json result = nullptr;
                          // Any other response, such as Cancel or closing the window, leaves the
                          // result null. The selection must be read here, while the chooser still
                          // exists.
                          if (response == GTK_RESPONSE_ACCEPT)
                            result = chosen(GTK_FILE_CHOOSER(self), pending->multiple);
                          // Answer once: the dialog's destruction must not find the callback again.
                          g_signal_handlers_disconnect_by_data(self, data);
                          gtk_widget_destroy(GTK_WIDGET(self));
                          pending->done(std::move(result));
                        }),
                        pending, nullptr, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace corvane::shell

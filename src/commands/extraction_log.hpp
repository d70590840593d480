// Reading 7-Zip's log (switch -bb1): every line that starts with "- " names
// an item it extracted, as a path relative to the output folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::commands {

// One log line (without its line end) to an item, or nothing.
std::optional<std::string> parse_extracted_line(std::string_view line);

// The whole standard output (any bytes) to the items, in log order.
std::vector<std::string> collect_extracted_paths(std::string_view output);

// The text after an item's last "/", or the whole item when it has none.
std::string last_path_component(std::string_view item);

// The components of a stored name as Windows reads it: both "\\" and "/"
// separate folders, and empty, "." and ".." components are dropped (as 7-Zip
// drops them from "/" names), so the result stays inside the output folder.
std::vector<std::string> windows_path_components(std::string_view name);

// An item of the log with its components joined by "/" as above; a trailing
// separator (a folder) stays as one "/".
std::string windows_relative_item(std::string_view item);

// Unicode White_Space removed at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvane::commands

// The user's XDG folders.
#pragma once

#include <filesystem>

namespace corvane::os {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or relative (the XDG
// rules ignore a relative value).
std::filesystem::path user_data_home();

}  // namespace corvane::os

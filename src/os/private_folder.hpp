// Folders the launcher keeps for itself, private to the user whatever the
// umask.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace corvane::os {

// Makes `folder` (its missing parents as the system makes them) and leaves it
// 0700: a new folder is private whatever the umask, and one of ours that is
// wider (made under an earlier umask) is narrowed. A link or another
// account's folder is left as it is, for the callers' checks to refuse.
// Error: "the folder <path> cannot be created: <reason>" and the like.
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace corvane::os

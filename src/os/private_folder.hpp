// Folders the launcher keeps for itself, private to the user whatever the
// umask, and the check that no other account can change the folders on the
// way to a program the launcher runs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace corvane::os {

// Makes `folder` (its missing parents as the system makes them) and leaves it
// 0700: a new folder is private whatever the umask, and one of ours that is
// wider (made under an earlier umask) is narrowed. A link or another
// account's folder is left as it is, for the callers' checks to refuse.
// Error: the system's reason, for the caller to put after its own words.
Result<void> make_private_folder(const std::filesystem::path& folder);

// Makes each missing folder of `folder`'s path 0700, whatever the umask;
// folders already there keep their mode. Error: the system's reason.
Result<void> make_missing_folders_private(const std::filesystem::path& folder);

// Why no program may be run from below `folder` (a real folder, as
// lstat shows it), or nothing when it is sound: owned by `user` or root and
// writable by no one else. A folder others may write counts when it is sticky
// (like /tmp: they cannot rename or remove what is ours), and one its group may
// write when that group is the owner's own private group (named as the owner,
// their primary group, no other member and no other account's primary
// group), as under umask 002 on Debian.
// The text names the folder and what to change.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder, const struct stat& info, uid_t user);

// Checks every folder from the root down to `folder`, links resolved, with
// folder_refusal. Answers the folder's path with its links resolved: run
// programs by that path, which no other account can change under us.
Result<std::filesystem::path> check_folder_chain(const std::filesystem::path& folder);

}  // namespace corvane::os

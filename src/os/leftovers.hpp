// Temporary files and folders of ours that a killed run leaves behind. A
// writer holds an exclusive flock on its temporary while it works on it, so
// the next user of the folder can tell a leftover (no one holds it) from a
// temporary that another call is still writing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::os {

// Takes the exclusive hold on the open file or folder `fd` for as long as it
// stays open. Returns 0 or an errno.
int hold_as_in_use(int fd);

// Removes the entries of `folder` whose names `is_ours` accepts and that no
// one holds: files, and folders with all they contain. Links are removed, never followed. Failures are ignored: a
// leftover that stays is harmless to the caller, who goes on with a name of
// its own.
void remove_leftovers(const std::string& folder, const std::function<bool(std::string_view name)>& is_ours);

// The name of the unpacker's staging folder: ".corvane-unpack-" and 6
// characters of [A-Za-z0-9] (as mkdtemp makes them). With the replacement
// temporaries (is_replacement_temporary) these are all the temporaries of
// ours that can stand among a game's files.
bool is_unpack_staging_name(std::string_view name);

// A name made of `prefix`, exactly `length` characters of `alphabet`, then `suffix`.
bool is_generated_name(std::string_view name, std::string_view prefix, std::size_t length, std::string_view alphabet,
                       std::string_view suffix);

}  // namespace corvane::os

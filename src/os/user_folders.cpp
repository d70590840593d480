/*
 * Finds the user's data folder from the environment, with the password database and then "/"
 * standing in for a missing home.
 */
#include "os/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::os {

namespace {

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

}  // namespace

std::filesystem::path user_data_home() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME=data and HOME=/home/u the answer is /home/u/.local/share.
  if (data_home && *data_home && std::filesystem::path(data_home).is_absolute()) return data_home;
  return home_folder() / ".local" / "share";
}

}  // namespace corvane::os

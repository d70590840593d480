// The Wine server of a test's throw-away prefix, ended before the prefix goes.
#pragma once

#include <filesystem>

namespace corvane::test {

// Where the Wine server of `prefix` keeps its socket and lock:
// /run/user/<uid>/wine/server-<device>-<inode>, the prefix folder's device
// and inode in hexadecimal. Empty when the prefix does not exist.
std::filesystem::path wine_server_folder(const std::filesystem::path& prefix);

// Ends the prefix's Wine server, and with it every Wine program of the
// prefix, waits for its end and removes its folder, which Wine leaves
// behind (asking for the server makes that folder too). The next Wine
// process of the prefix starts a server again.
void end_wine_server(const std::filesystem::path& prefix);

}  // namespace corvane::test

// The web view's helper processes among this process's children.
#pragma once

#include <sys/types.h>

#include <vector>

namespace corvane::shell {

// Children whose program is one of WebKit's helpers (web, network, GPU
// process). Other children, such as an opener still showing a folder, are
// not the launcher's to wait for.
std::vector<pid_t> web_helper_children();

}  // namespace corvane::shell

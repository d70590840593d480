/*
 * Runs an Xvfb process for the lifetime of the object and learns its display number through a
 * pipe. The constructor returns only once a number has arrived, so clients can connect straight
 * away. Display modes are added over an Xlib connection opened on first use, and the destructor
 * closes it before ending the process.
 */
#include "support/xvfb_server.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace corvane::test {

XvfbServer::XvfbServer(std::uint32_t width, std::uint32_t height) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of Xvfb. The copy made by dup2 lacks that flag; if the
  // write end already is 3, no copy is made and the flag is cleared instead.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Xvfb picks a free display number and writes it to descriptor 3.
    if (pipe_fds[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(pipe_fds[1], 3);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string number;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  // Reads until the line break, so "99\n" gives ":99". A wait of 20 seconds without data, or the
  // pipe closing because the child ended, also stops the loop.
  while (::poll(&ready, 1, 20000) > 0) {
    char c;
    if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipe_fds[0]);
  // Covers a missing Xvfb program too. The child is reaped before the throw, since the destructor
  // will not run.
  if (number.empty()) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  // Closed while the server still lives, because Xlib ends the program when it finds its
  // connection broken.
  if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool XvfbServer::add_mode(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) {
  if (!connection_) connection_ = XOpenDisplay(display_.c_str());
  Display* x = static_cast<Display*>(connection_);
  if (!x) return false;
  const Window root = DefaultRootWindow(x);
  XRRScreenResources* resources = XRRGetScreenResources(x, root);
  bool added = false;
  if (resources && resources->noutput > 0) {
    char name[64];
    std::snprintf(name, sizeof name, "%ux%u_%u", width, height, refresh_hz);
    XRRModeInfo mode{};
    mode.width = width;
    mode.height = height;
    // The totals equal the visible size, with no blanking, so the clock is simply pixels times
    // rate: 1280 x 800 at 60 Hz gives 61,440,000.
    mode.hTotal = width;
    mode.vTotal = height;
    mode.hSyncStart = mode.hSyncEnd = width;
    mode.vSyncStart = mode.vSyncEnd = height;
    mode.dotClock = static_cast<unsigned long>(width) * height * refresh_hz;
    mode.name = name;
    mode.nameLength = static_cast<unsigned int>(std::string(name).size());
    const RRMode id = XRRCreateMode(x, root, &mode);
    XRRAddOutputMode(x, resources->outputs[0], id);
    // Waits until the server has handled the requests, so the mode is in place when this returns.
    XSync(x, False);
    added = id != 0;
  }
  if (resources) XRRFreeScreenResources(resources);
  return added;
}

}  // namespace corvane::test

// A private X server for one test program: Xvfb on a display number it picks
// itself, with extra screen sizes added through RandR.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height; throws when it does not come up.
  XvfbServer(std::uint32_t width, std::uint32_t height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

  // Adds a mode of that size and refresh rate to the screen's output, as
  // `xrandr --newmode` and `--addmode` would. Returns false when RandR refuses.
  // The server drops a client's modes when it disconnects, so the connection
  // that made them stays open as long as this object.
  bool add_mode(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);

 private:
  pid_t pid_ = -1;
  void* connection_ = nullptr;  // the X connection (Display*) that owns the added modes
  std::string display_;
};

}  // namespace corvane::test

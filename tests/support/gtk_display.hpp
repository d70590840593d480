// A GoogleTest environment for test programs that open windows: a private
// Xvfb display for the whole program and GTK started on it, with a home of
// its own and no session bus, so nothing is started on the display's behalf
// (dbus-launch, the accessibility bus, dconf) that would outlive the test.
//   const auto* display = ::testing::AddGlobalTestEnvironment(new corvane::test::GtkDisplay(1280, 800));
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"
#include "support/xvfb_server.hpp"

namespace corvane::test {

class GtkDisplay : public ::testing::Environment {
 public:
  GtkDisplay(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

  void SetUp() override {
    // GTK keeps recently used files and settings below the home folder.
    const std::string home = home_.path().string();
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      ::setenv(name, (home + "/" + name).c_str(), 1);
    xvfb_ = std::make_unique<XvfbServer>(width_, height_);
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  TempDir home_;
  std::unique_ptr<XvfbServer> xvfb_;
};

}  // namespace corvane::test

// A private Secret Service for the credential tests: a D-Bus session bus and
// an unlocked gnome-keyring in a throw-away home folder, started by the test
// and stopped at its end. The user's own keyring is never touched.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::test {

class KeyringSession {
 public:
  // Points this process's environment (HOME, XDG_*, DBUS_SESSION_BUS_ADDRESS)
  // at the private session; throws when it cannot start.
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  const std::string& bus_address() const { return bus_address_; }

 private:
  TempDir home_;
  std::string bus_address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

}  // namespace corvane::test

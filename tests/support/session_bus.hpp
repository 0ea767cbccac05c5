#pragma once
// A D-Bus session bus of the test's own: what is on it (a panel's StatusNotifierWatcher or none)
// is the test's doing, whatever other tests run on the shared one.
#include <chrono>
#include <stdexcept>
#include <string>

#include "testkit.hpp"

namespace testkit {

class SessionBus {
 public:
  SessionBus()
      : daemon_({.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=2"},
                 .ends_with_starter = true}) {
    eventually(
        [&] {
          auto said = daemon_.err_so_far();
          auto at = said.find("unix:");
          auto end = said.find('\n', at);
          if (at == std::string::npos || end == std::string::npos) return false;
          address_ = said.substr(at, end - at);
          return true;
        },
        std::chrono::seconds(20));
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not start: " + daemon_.err_so_far());
  }
  const std::string& address() const { return address_; }

 private:
  Process daemon_;
  std::string address_;
};

}  // namespace testkit

#pragma once
// A Wayland session of the test's own, without X for its clients: weston in a window on a private
// X server (its X11 back end), on a runtime folder of its own. Through that back end the session
// has a seat with a keyboard and a pointer, as a desktop's has, and keys typed on the X server
// reach the Wayland window that has the focus. (Weston's headless back end has no seat at all: GTK
// then complains at every keymap lookup, in its own start before any program's code runs.)
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "testkit.hpp"
#include "xserver.hpp"

namespace testkit {

class Weston {
 public:
  static constexpr const char* kSocket = "wayland-test";

  explicit Weston(const XServer& x)
      : compositor_(
            x.start({.argv = {"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman",
                              std::string("--socket=") + kSocket, "--idle-time=0", "--width=1280", "--height=800"},
                     .env = {{"XDG_RUNTIME_DIR", runtime_.path().string()}},
                     .ends_with_starter = true})) {
    if (!eventually([&] { return std::filesystem::exists(runtime_ / kSocket); }, std::chrono::seconds(20))) {
      throw std::runtime_error("weston did not start: " + compositor_->err_so_far());
    }
  }

  // A program's variables for this session: its Wayland display, and no X display to fall back on.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"WAYLAND_DISPLAY", kSocket},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"DISPLAY", std::nullopt},
            {"GDK_BACKEND", std::nullopt}};
  }

 private:
  TempDir runtime_;  // made 0700, as a runtime folder must be
  std::unique_ptr<Process> compositor_;
};

}  // namespace testkit

#pragma once
// A private X server (Xvfb) for one test, so that key grabs, lock keys and window focus never
// meet those of tests running beside it on a shared display.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testkit.hpp"

namespace testkit {

// The server and its window manager end with the object, or with the thread that made it should
// the test program end without running its destructors (a crash, a kill on a timeout).
class XServer {
 public:
  // Starts Xvfb with one screen of the given geometry and waits until it accepts clients.
  explicit XServer(std::string screen = "1920x1080x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

  // Starts a program on this server (DISPLAY set; WAYLAND_DISPLAY removed unless spec sets it).
  std::unique_ptr<Process> start(Spawn spec) const;
  // Runs a program on this server to its end; its exit status, or -1 after the timeout.
  int run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Runs a program on this server to its end and returns what it wrote on standard output
  // (empty after the timeout).
  std::string capture(std::vector<std::string> argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The first window shown whose title matches the pattern (xdotool's, e.g. "^Quick note$"), by
  // xdotool's id; empty when there is none. With shown false, also windows not mapped.
  std::string window(const std::string& title, bool shown = true) const;
  // The window that has the keyboard focus, by xdotool's id.
  std::string focused_window() const;
  // Presses the keys with xdotool (e.g. "ctrl+alt+n").
  void key(const std::string& keys) const;
  void key_down(const std::string& keys) const;
  void key_up(const std::string& keys) const;
  // Presses and releases a lock key (Caps_Lock, Num_Lock), flipping its state.
  void toggle_lock(const std::string& key) const;

  // Starts openbox on this server and waits until it manages the screen.
  void start_window_manager();

 private:
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> window_manager_;
  std::string display_;
};

}  // namespace testkit

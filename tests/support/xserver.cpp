/*
 * Starts a private Xvfb, learns its display from what Xvfb writes on standard error, and then runs
 * programs on it through start(), which every other method here uses. The constructor has to
 * succeed before anything else, since start() copies display_ into each child's DISPLAY. Keys and
 * window lookups are xdotool runs, and start_window_manager() adds openbox, which the destructor
 * releases before it signals the server.
 */
#include "xserver.hpp"

#include <signal.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace testkit {
namespace {

// The display number that Xvfb writes on its descriptor once it is ready: a line of digits.
std::string display_number(const std::string& output) {
  // Lines that are empty or hold anything but digits are skipped, so for "warning\n99\n" the
  // result is "99".
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
  }
  return {};
}

}  // namespace

XServer::XServer(std::string screen) {
  // -displayfd 2: Xvfb picks a free display and writes its number on standard error when ready.
  server_ = std::make_unique<Process>(
      Spawn{.argv = {"/usr/bin/Xvfb", "-displayfd", "2", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
            .ends_with_starter = true});
  // Polls every 20 ms. When Xvfb exits early, wait() returns a value, the loop breaks, and the
  // exception carries its standard error.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto number = display_number(server_->err_so_far());
    if (!number.empty()) {
      display_ = ":" + number;
      return;
    }
    if (server_->wait(std::chrono::milliseconds(20))) break;
  }
  throw std::runtime_error("Xvfb did not start: " + server_->err_so_far());
}

XServer::~XServer() {
  // The window manager is released while its server still runs.
  window_manager_.reset();
  server_->kill(SIGTERM);
  server_->wait(std::chrono::seconds(5));
}

std::unique_ptr<Process> XServer::start(Spawn spec) const {
  spec.env["DISPLAY"] = display_;
  // try_emplace leaves a WAYLAND_DISPLAY that the caller set untouched and otherwise removes it.
  spec.env.try_emplace("WAYLAND_DISPLAY", std::nullopt);
  return std::make_unique<Process>(spec);
}

int XServer::run(std::vector<std::string> argv, std::chrono::milliseconds timeout) const {
  auto process = start({.argv = std::move(argv)});
  auto done = process->wait(timeout);
  // -1 stands for the timeout here, and also for a child killed by a signal, whose Finished status
  // is -1 too.
  return done ? done->status : -1;
}

std::string XServer::capture(std::vector<std::string> argv, std::chrono::milliseconds timeout) const {
  auto process = start({.argv = std::move(argv)});
  auto done = process->wait(timeout);
  return done ? done->out : std::string();
}

namespace {
// With no line feed, find gives npos and substr keeps the whole text, so empty output stays empty.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

std::string XServer::window(const std::string& title, bool shown) const {
  std::vector<std::string> argv = {"/usr/bin/xdotool", "search"};
  if (shown) argv.emplace_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", title});
  return first_line(capture(std::move(argv)));
}

std::string XServer::focused_window() const { return first_line(capture({"/usr/bin/xdotool", "getwindowfocus"})); }

void XServer::key(const std::string& keys) const {
  // A timeout counts as failure too, because run() then returns -1.
  if (run({"/usr/bin/xdotool", "key", keys}) != 0) throw std::runtime_error("xdotool key " + keys + " failed");
}

void XServer::key_down(const std::string& keys) const {
  if (run({"/usr/bin/xdotool", "keydown", keys}) != 0) throw std::runtime_error("xdotool keydown failed");
}

void XServer::key_up(const std::string& keys) const {
  if (run({"/usr/bin/xdotool", "keyup", keys}) != 0) throw std::runtime_error("xdotool keyup failed");
}

void XServer::toggle_lock(const std::string& key) const {
  // xdotool's "key" would not leave the lock on; a separate press and release does.
  key_down(key);
  key_up(key);
}

void XServer::start_window_manager() {
  window_manager_ = start({.argv = {"/usr/bin/openbox", "--sm-disable"}, .ends_with_starter = true});
  // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe may take up to 5 s and the deadline is only checked between probes, so the whole
    // wait can overrun 20 s by one probe.
    auto probe = start({.argv = {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}});
    auto done = probe->wait(std::chrono::seconds(5));
    if (done && done->status == 0 && done->out.find("window id") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("openbox did not start");
}

}  // namespace testkit

#pragma once
// The GLib main loop of a test or benchmark that shows pages in its own process: it runs while
// they wait, so that the main thread serves the windows and their commands.
#include <glib.h>

#include <chrono>
#include <functional>

namespace testkit {

// Runs the main loop until done() or the timeout; returns done(). The loop blocks between events
// as a real one does, a timer waking it every tick to ask done() again.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    bool fired = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(tick.count()),
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(timer);
  }
  return true;
}

}  // namespace testkit

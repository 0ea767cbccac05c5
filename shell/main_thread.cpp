/*
 * Moves work onto GLib's default main loop. post and post_after box the callable on the heap and
 * attach an idle or timeout source; run_posted takes the box, runs it under guard and removes the
 * source. mark_main_thread stores main_id for on_main_thread to compare. Until it is marked,
 * main_id holds a default id that matches no thread.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "shell/fatal.hpp"

namespace plasketon_shell {
namespace {

std::atomic<std::thread::id> main_id{};

gboolean run_posted(gpointer data) {
  // Owns the box, so the callable is deleted after its single run.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  guard("the main thread", [&] { (*fn)(); });
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { main_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_id.load() == std::this_thread::get_id(); }

void wait_until_idle() {
  // On the main thread, waiting would block the loop that has to run the idle callback.
  if (on_main_thread()) return;
  std::promise<void> idle;
  auto done = idle.get_future();
  // G_PRIORITY_LOW runs only after every higher-priority source that is due. The promise can live
  // on the stack because done.wait() holds this frame until set_value.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        static_cast<std::promise<void>*>(data)->set_value();
        return G_SOURCE_REMOVE;
      },
      &idle, nullptr);
  done.wait();
}

void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // An idle source, not g_main_context_invoke: that would run fn at once when called on the
  // main thread, and post promises "later".
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, boxed, nullptr);
}

void post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Negative delays are clamped to 0, so -5 ms runs on the loop's next pass.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())), &run_posted,
                     boxed, nullptr);
}

}  // namespace plasketon_shell

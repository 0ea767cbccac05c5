#pragma once
// Running work on the GTK main thread from any thread.
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace plasketon_shell {

// Marks the calling thread as the main (GTK) thread. Called once by the application.
void mark_main_thread();
bool on_main_thread();

// Runs fn on the main thread later, without waiting.
void post(std::function<void()> fn);
// Runs fn on the main thread once delay has passed, without waiting.
void post_after(std::chrono::milliseconds delay, std::function<void()> fn);

// Waits until the main loop has handled everything already due (window, D-Bus and posted
// work) and has nothing more to do right now. Returns at once on the main thread.
void wait_until_idle();

// Runs fn on the main thread and waits for its result; runs it at once when already there.
template <class F>
auto call(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  post([task] { (*task)(); });
  return result.get();
}

}  // namespace plasketon_shell

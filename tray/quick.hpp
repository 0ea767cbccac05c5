#pragma once
// The quick-note window "quick": built on first use near the bottom centre of the monitor under
// the cursor, then shown and hidden (never closed by us, so the page keeps its state), and the
// quick-note rows of the command table.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json.hpp"

#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/error.hpp"
#include "shell/monitor.hpp"
#include "shell/shortcuts.hpp"
#include "shell/window.hpp"

namespace plasketon_tray::quick {

// The pending-dictation request: raised by dictate(), taken by "quick_take_dictate". Several
// requests before a take count as one; a request is never lost between a raise and a take.
void request_dictation();
// Whether a request was pending, and none is afterwards.
bool take_dictation();

// Whether the page was loaded again because its web process ended, since the page last asked
// ("quick_take_restarted"); none is afterwards.
bool take_restarted();

// The page hides the window itself (its own close, "quick_hide"); its dictation stops first, as
// when the window goes any other way.
void hide_for_page(plasketon_shell::App& app, const plasketon_shell::Window& window);

// The page's answer to the request to rest with this number ("quick_rested"): what it holds, or
// null when it cannot go now. When it holds something and the window is still hidden, that is
// kept and the page loaded afresh in a new web process.
void rested(std::uint64_t request, const nlohmann::json& page);
// What the page held when it was loaded afresh, once ("quick_take_rest"); null when nothing.
nlohmann::ordered_json take_rest();

// Whether the quick window is there and shown: a dictation session is only started for a page
// that can be seen, so that it can be stopped.
bool shown();

// Asks the quick page, when there is one, to keep and save what it holds ("quick-flush") and
// waits, at most bound, for its answer; whether a page was asked.
bool flush(std::chrono::milliseconds bound);
// The page's answer to the flush with this number ("quick_flushed").
void flushed(std::uint64_t id);

// Hides the window when it is up and focused (and stops its dictation), else brings it up.
// Returns at once; the work runs on a thread of its own, which prints "plasketon-tray: couldn't
// open the quick note: {}" when it fails. Keys held since a shortcut's press (held) go to the
// window once it has the focus; they are let go at once when it is hidden or does not come up.
void toggle(plasketon_shell::App& app, std::shared_ptr<plasketon_shell::KeyHold> held = nullptr);
std::expected<void, plasketon_shell::ShellError> try_toggle(plasketon_shell::App& app,
                                                            std::shared_ptr<plasketon_shell::KeyHold> held = nullptr);

// Raises a dictation request, brings the window up (never hides it) and sends "quick-dictate". Returns at
// once, like toggle(), and lets held keys go to the window as toggle() does.
void dictate(plasketon_shell::App& app, std::shared_ptr<plasketon_shell::KeyHold> held = nullptr);

// The quick window, built and placed when it does not exist, brought to the front, and
// "quick-open" sent to the pages.
std::expected<plasketon_shell::Window, plasketon_shell::ShellError> open(plasketon_shell::App& app);

// Gives the window, when there is one, the colour that its page fills it with under this theme
// (the desktop app's theme value, none when there is none) and preference (whether the desktop
// prefers a dark colour scheme), shown from the first frame of its next opening. Called on the
// main thread when either changes.
void recolour(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark);

// Where a newly built window goes on a monitor: inner size and outer position, physical pixels.
struct Placement {
  plasketon_shell::PhysicalSize size;
  plasketon_shell::PhysicalPosition position;
};
Placement placement(const plasketon_shell::Monitor& monitor);

// quick_context, quick_list, quick_read, quick_write, quick_append, quick_create, quick_hide,
// quick_take_dictate, quick_take_restarted, quick_flushed, quick_rested and quick_take_rest.
void add_commands(plasketon_shell::CommandTable& table);

}  // namespace plasketon_tray::quick

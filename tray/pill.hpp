#pragma once
// The overlay pill "pill": a small always-on-top button at the bottom centre of the primary
// monitor that opens the quick note. X11 sessions only: under Wayland there is no pill at all.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/commands.hpp"
#include "shell/monitor.hpp"
#include "shell/window.hpp"

namespace plasketon_tray::pill {

// Whether this is a Wayland session: WAYLAND_DISPLAY is set (even empty) or XDG_SESSION_TYPE is
// exactly "wayland". Read anew at every call.
bool wayland();

// Shows (true) or hides (false) the pill; nothing under Wayland. Returns at once; the work runs
// on a thread of its own, which prints "plasketon-tray: couldn't show the overlay: {}" when it
// fails. Calls in quick succession end in the state the last one asked for.
void set(plasketon_shell::App& app, bool show);

// The pill window, built hidden; the page sizes it through "pill_fit".
std::expected<plasketon_shell::Window, std::string> build(plasketon_shell::App& app);

// Where a pill of width by height physical pixels goes on a monitor: centred in its work area,
// its bottom edge 10 logical pixels above the work area's. A zero size, or one whose position
// falls outside the signed 32-bit range, is refused.
std::expected<plasketon_shell::PhysicalPosition, std::string> position(const plasketon_shell::Monitor& monitor,
                                                                       std::uint32_t width, std::uint32_t height);

// Moves the window to its place on the primary monitor; it stays where it is when there is none.
std::expected<void, std::string> place(plasketon_shell::App& app, const plasketon_shell::Window& window,
                                       std::uint32_t width, std::uint32_t height);

// Gives the pill, when there is one, the bar colour and outline of this theme (the desktop app's
// theme value, none when there is none) and preference (whether the desktop prefers a dark
// colour scheme) for when nothing composites the screen. Called on the main thread when either
// changes.
void restyle(const std::optional<plasketon_core::json::Value>& theme, bool prefers_dark);

// pill_fit and pill_open.
void add_commands(plasketon_shell::CommandTable& table);

}  // namespace plasketon_tray::pill

#include "tray/actions.hpp"

#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "agents/tray.hpp"
#include "core/say.hpp"
#include "core/utf8.hpp"
#include "shell/threads.hpp"
#include "tray/ending.hpp"
#include "tray/launch.hpp"
#include "tray/menu.hpp"
#include "tray/pill.hpp"
#include "tray/prefs.hpp"
#include "tray/quick.hpp"
#include "tray/tray_state.hpp"

namespace plasketon_tray {
namespace {

// The desktop app: the "--app" path, else the program its launch record names.
std::optional<std::filesystem::path> desktop_app(const Tray& tray) {
  if (tray.app) return tray.app;
  if (auto launch = plasketon_agents::tray::Launch::read(tray.config_dir)) return std::filesystem::path(launch->app);
  return std::nullopt;
}

void open_app(const Tray& tray) {
  auto program = desktop_app(tray);
  if (!program) {
    plasketon_core::say("plasketon-tray: the app hasn't said where it is yet");
    return;
  }
  if (auto started = launch::detached(*program); !started) {
    plasketon_core::say("plasketon-tray: couldn't open {}: {}", plasketon_core::utf8::display(*program),
                        started.error().message());
  }
}

void flip_overlay(plasketon_shell::App& app, const Tray& tray) {
  auto file = prefs::file(tray.config_dir);
  prefs::Prefs next{.overlay = !file.load_or_default().overlay};
  if (auto saved = file.save(next); !saved) {
    plasketon_core::say("plasketon-tray: couldn't save the overlay setting: {}", saved.error().text());
  }
  // The mark and the pill follow the new value even when it could not be stored.
  if (auto lines = app.states().try_get<Lines>(); lines && lines->overlay) {
    (void)lines->overlay->set_checked(next.overlay);
  }
  pill::set(app, next.overlay);
}

}  // namespace

void act(plasketon_shell::App& app, std::string_view id) {
  const Tray& tray = app.state<Tray>();
  if (id == "quit") {
    ending::end(app, 0);
  } else if (id == "quick") {
    quick::toggle(app);
  } else if (id == "open") {
    // The launch record is the desktop app's file and may be large: read it, and start the app,
    // on a short-lived thread of its own so that the menu never waits.
    if (auto started = app.threads().start("open-app", [&tray] { open_app(tray); }); !started) {
      plasketon_core::say("plasketon-tray: couldn't open the app: {}", started.error());
    }
  } else if (id == "overlay") {
    flip_overlay(app, tray);
  }
}

}  // namespace plasketon_tray

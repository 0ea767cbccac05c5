#pragma once
// The tray's orderly end: on a termination signal, "Quit Plasketon" and a handover, what the
// person typed is made safe first.
#include <chrono>

#include "shell/app.hpp"

namespace plasketon_tray::ending {

// How long the end waits for the quick page to keep and save what it holds, for what the pages
// stored to reach the disk, and for a settings file being replaced.
inline constexpr std::chrono::milliseconds kFlushWait{2000};
inline constexpr std::chrono::milliseconds kStorageWait{1000};
inline constexpr std::chrono::milliseconds kWriteGrace{150};

// Asks the quick page, when there is one, to keep and save what it holds and waits for its answer;
// then waits for the pages' storage to be on disk, and for a settings file being replaced to be
// whole. Runs once: a later call waits for the first to be over. Never on the main thread, which
// carries the page's answer.
void finish();

// finish(), then the application's exit with status, on a thread of its own; returns at once.
void end(plasketon_shell::App& app, int status);

}  // namespace plasketon_tray::ending

#include "tray/ending.hpp"

#include <mutex>

#include "core/fsx.hpp"
#include "core/say.hpp"
#include "shell/threads.hpp"
#include "shell/window.hpp"
#include "tray/quick.hpp"

namespace plasketon_tray::ending {

void finish() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The page keeps its unsaved text in its local storage at once, then saves; what it stored is
    // with the web engine's network process, which writes it to disk a moment later.
    if (quick::flush(kFlushWait)) plasketon_shell::settle_site_data(kStorageWait);
    plasketon_core::fsx::finish_writes(kWriteGrace);
  });
}

void end(plasketon_shell::App& app, int status) {
  auto started = app.threads().start("ending", [&app, status] {
    finish();
    app.exit(status);
  });
  if (!started) {
    plasketon_core::say("plasketon-tray: couldn't save the quick note before ending: {}", started.error());
    app.exit(status);
  }
}

}  // namespace plasketon_tray::ending

#pragma once
// Ending on SIGTERM, SIGINT and SIGHUP: a thread of its own runs the given step (finish what
// must not be cut in half, bounded by the caller) and then lets the signal end the process as it
// would have, so the parent sees the usual status. The main thread may be busy meanwhile.
#include <functional>

namespace plasketon_shell {

// Installs the handlers; call once, early. A failure to start the thread is fatal.
void end_on_termination_signals(std::function<void()> before_end);

}  // namespace plasketon_shell

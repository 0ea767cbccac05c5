#pragma once
// The program's start-up: one tray per configuration folder, then the event loop.

namespace plasketon_tray {

// Returns 0 on the orderly early ends (no configuration folder, lock error, lock held by
// another tray); otherwise the process ends inside the event loop.
int main(int argc, char** argv);

}  // namespace plasketon_tray

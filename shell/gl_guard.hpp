#pragma once
// Keeps the GL drivers and WebKit's memory-pressure monitor out of this process.
//
// Nothing here draws with GL: windows paint with cairo and the webviews paint in software. Yet
// GDK loads the GL driver when it opens the display (to pick visuals), and WebKit's side of the
// web context opens an EGL display when it is built; without a GPU that is Mesa's software
// rasteriser and LLVM, some 35 MB resident in this process.
//
// WebKit's memory-pressure monitor is a thread of the web context that reads the system's memory
// figures every few seconds, for as long as the process lives, and has the web processes read
// their own memory maps every 30 seconds: an idle tray would wake for it far more often than for
// its own status refresh. Our pages are two small documents of our own, never near a memory
// limit, so the web context is built without it (and its web processes without their checks).
//
// All of it is turned off through the environment, for as short a time as it takes, and put
// back: programs this process starts (the desktop app among them) and WebKit's own web
// processes, which need EGL to start at all, see the environment as it was. A variable the user
// set is left alone. Everything here runs on the main thread.
namespace plasketon_shell::gl_guard {

// Before GTK opens the display, while the process still has one thread.
void before_display();
// Once GTK is initialised.
void after_display();

// Around building the web context: EGL finds no driver meanwhile, and WebKit leaves it at that
// for the views of this process; the context starts no memory-pressure monitor.
void before_web_context();
void after_web_context();

}  // namespace plasketon_shell::gl_guard

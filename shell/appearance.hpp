#pragma once
// The desktop's appearance, as the webviews see it.
#include <functional>

namespace plasketon_shell {

// Whether the desktop asks for a dark colour scheme: GTK's dark-theme preference or a dark
// variant of its theme, which is what WebKit reports to pages as prefers-color-scheme. Answered
// by the main thread.
bool prefers_dark();

// Calls changed on the main thread with the new answer of prefers_dark() each time it changes,
// as the desktop changes GTK's settings (on X11 through its settings manager, XSETTINGS), for
// the rest of the program's life.
void watch_dark_preference(std::function<void(bool dark)> changed);

}  // namespace plasketon_shell

#pragma once
// The desktop's appearance, as the webviews see it.
namespace plasketon_shell {

// Whether the desktop asks for a dark colour scheme: GTK's dark-theme preference or a dark
// variant of its theme, which is what WebKit reports to pages as prefers-color-scheme. Answered
// by the main thread.
bool prefers_dark();

}  // namespace plasketon_shell

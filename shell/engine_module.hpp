#pragma once
// Loading the web engine. WebKitGTK lives in a module of its own (libplasketon-webkit.so, see
// web_engine.hpp) that is mapped and started the first time a window is built. Used by the
// window layer only.
#include <expected>
#include <string>
#include <string_view>

#include "shell/error.hpp"
#include "shell/web_engine.hpp"

namespace plasketon_shell {

// Pages live under scheme://host/.
inline constexpr std::string_view kScheme = "plasketon";
inline constexpr std::string_view kHost = "localhost";

// "plasketon://localhost/": the origin of the application's own pages.
std::string page_origin();

// The web engine, loaded and started on the first call (main thread).
std::expected<engine::Engine*, ShellError> ensure_engine();

// The engine ensure_engine started; null before that.
engine::Engine* started_engine();

// Maps the module (and the libraries it pulls in) on the calling thread, so that the main
// thread only finds it loaded. A failure is left for ensure_engine to report.
void preload_engine_module();

}  // namespace plasketon_shell

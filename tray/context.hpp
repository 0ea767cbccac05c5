#pragma once
// The application context the tray is built with: identity, content security policy, the one
// capability of the pages' windows, the default window icon and the embedded pages.
#include "shell/app.hpp"
#include "shell/assets.hpp"

namespace plasketon_tray {

// The pages built into the program (generated from web/dist at build time).
const plasketon_shell::AssetTable& page_assets();

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:";

// Builds the context around the given pages. A built-in value that does not parse ends the
// program as a fatal error.
plasketon_shell::Context make_context(const plasketon_shell::AssetTable& assets);

}  // namespace plasketon_tray

#pragma once
// The tray's command table: every command the pages may call, one registration per module.
#include "shell/commands.hpp"

namespace plasketon_tray {

plasketon_shell::CommandTable commands();

}  // namespace plasketon_tray

#include "tray/commands.hpp"

#include "tray/pill.hpp"
#include "tray/quick.hpp"
#include "tray/status.hpp"

namespace plasketon_tray {

plasketon_shell::CommandTable commands() {
  plasketon_shell::CommandTable table;
  // Each module adds its rows here as it is built: status (tray_theme), quick, pill, dictation.
  status::add_commands(table);
  quick::add_commands(table);
  pill::add_commands(table);
  return table;
}

}  // namespace plasketon_tray

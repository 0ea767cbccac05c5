#include "tray/commands.hpp"

namespace plasketon_tray {

plasketon_shell::CommandTable commands() {
  plasketon_shell::CommandTable table;
  // Each module adds its rows here as it is built: status (tray_theme), quick, pill, dictation.
  return table;
}

}  // namespace plasketon_tray

/*
 * Builds the tray's command table by letting the status, quick, pill and dictation modules each
 * add their commands, in that order.
 */
#include "tray/commands.hpp"

#include "tray/dictation.hpp"
#include "tray/pill.hpp"
#include "tray/quick.hpp"
#include "tray/status.hpp"

namespace plasketon_tray {

plasketon_shell::CommandTable commands() {
  plasketon_shell::CommandTable table;
  status::add_commands(table);
  quick::add_commands(table);
  pill::add_commands(table);
  dictation::add_commands(table);
  return table;
}

}  // namespace plasketon_tray

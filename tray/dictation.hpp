#pragma once
// The tray's dictation commands: "dictation_status", "dictation_stop" (event loop),
// "dictation_start" and "dictation_download" (task workers), over the one dictation engine
// held as managed state.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dictation/engine.hpp"
#include "shell/channel.hpp"
#include "shell/commands.hpp"

namespace plasketon_tray::dictation {

using plasketon_dictation::engine::Dictation;

// The dictation engine for the setup hook to manage: its models folder is the data folder's
// "models", or, without a data folder, the system temporary folder's (TMPDIR, else /tmp).
std::shared_ptr<Dictation> create();

// The models folder, and whether it is the shared temporary folder's.
struct ModelsFolder {
  std::filesystem::path path;
  bool temporary = false;
};
ModelsFolder models_folder();

// Starts a session whose messages go to the page's events channel.
// `stops`: the engine's stop count read before the caller decided to start (see Dictation::start).
std::expected<void, std::string> dictation_start(Dictation& engine, plasketon_shell::Channel events,
                                                 std::optional<std::uint64_t> stops = std::nullopt);
// Downloads the model with [done, total] progress messages on the channel, then preloads it.
std::expected<void, std::string> dictation_download(Dictation& engine, plasketon_shell::Channel progress);

void add_commands(plasketon_shell::CommandTable& table);

}  // namespace plasketon_tray::dictation

#pragma once
// The quick page's note commands: the cortex and the desktop app's note settings, and reading,
// saving, appending to and creating notes, always through the engine.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/client.hpp"
#include "shell/commands.hpp"

namespace plasketon_tray::quick {

// A new engine client for the data folder and this cortex, with the engine starter installed
// (the "plasketon" beside this program, else the one on the search path, waited for 15 s).
std::expected<plasketon_agents::client::Client, std::string> client(const std::filesystem::path& cortex);

// The note's text; none when the engine has no such note.
std::expected<std::optional<std::string>, plasketon_agents::client::Error> read(
    plasketon_agents::client::Client& client, std::string_view path);

// The text after appending entry to current: both without their trailing white space, one
// line feed between them when current ends in a list item, two otherwise, none when current
// is empty, and a line feed at the end.
std::string appended(std::string_view current, std::string_view entry);

// The commands' bodies; each failure is the reply's error text.
plasketon_shell::Reply quick_context();
plasketon_shell::Reply quick_read(std::string_view path);
plasketon_shell::Reply quick_write(std::string_view path, std::string_view text);
plasketon_shell::Reply quick_append(std::string_view path, std::string_view new_note, std::string_view entry);
plasketon_shell::Reply quick_create(std::string_view dir, std::string_view title, std::string_view text);

}  // namespace plasketon_tray::quick

#pragma once
// The note operations of the minimal engine, on Markdown files in a cortex folder.
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "minimal-engine/answer.hpp"

namespace plasketon_minimal_engine {

// Held by every operation on the cortex while it runs (and by the engine on its way out, so it
// never ends in the middle of one).
std::timed_mutex& cortex_lock();

// Runs one request record ({"op": ..., ...}) against the cortex: read_note, save_note and
// create_note; every other operation answers 501.
Answer run(const std::filesystem::path& cortex, const nlohmann::json& request);

}  // namespace plasketon_minimal_engine

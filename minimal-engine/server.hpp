#pragma once
// The engine's server: a listener on 127.0.0.1 whose connections are served on one thread, the
// endpoint file, and the signals (SIGINT and SIGTERM end it once no operation is under way, SIGHUP
// makes a new token).
#include <expected>
#include <filesystem>
#include <string>

#include "minimal-engine/log.hpp"
#include "minimal-engine/settings.hpp"

namespace plasketon_minimal_engine {

// Serves until a signal ends it; returns the exit status (1 when it could not start, with the
// message printed).
int serve(const std::filesystem::path& data_dir, Settings settings);

}  // namespace plasketon_minimal_engine

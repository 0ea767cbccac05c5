/*
 * Forwards the tray's cortex lookup to the core cortex choice.
 */
#include "tray/cortex.hpp"

#include "core/cortex.hpp"

namespace plasketon_tray {

std::expected<std::filesystem::path, std::string> cortex() { return plasketon_core::cortex::chosen(); }

}  // namespace plasketon_tray

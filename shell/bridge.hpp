#pragma once
// The page bridge: the script injected at document start into every page. It defines
// window.__plasketonHost with invoke, listen and channel, and makes elements marked with the
// attribute "data-plasketon-drag-region" drag their window (a double click toggles maximise).
#include <string_view>

namespace plasketon_shell {

std::string_view bridge_script();

}  // namespace plasketon_shell

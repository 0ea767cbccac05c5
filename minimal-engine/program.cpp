// Plasketon's minimal engine, started as `plasketon mcp host`.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/cortex.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "minimal-engine/server.hpp"
#include "minimal-engine/settings.hpp"

namespace {

// The notes folder, the data folder and the configuration folder, as the tray finds them. The
// configuration folder is left out when there is none (the tray then says so itself).
int print_folders() {
  auto cortex = plasketon_core::cortex::chosen();
  auto data = plasketon_core::paths::data_dir();
  if (!cortex || !data) {
    fmt::print(stderr, "{}: {}\n", plasketon_minimal_engine::kName,
               !cortex ? cortex.error() : std::string("no data folder (set PLASKETON_DATA_DIR or HOME)"));
    return 1;
  }
  fmt::print("notes {}\ndata {}\n", plasketon_core::utf8::display(*cortex), plasketon_core::utf8::display(*data));
  if (auto config = plasketon_core::paths::config_dir()) {
    fmt::print("config {}\n", plasketon_core::utf8::display(*config));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "folders") return print_folders();
  if (argc != 3 || first != "mcp" || std::string_view(argv[2]) != "host") {
    std::fputs(plasketon_minimal_engine::kUsage, stderr);
    return argc == 2 && (first == "--help" || first == "-h") ? 0 : 2;
  }
  auto data_dir = plasketon_core::paths::data_dir();
  if (!data_dir) {
    fmt::print(stderr, "{}: no data folder (set PLASKETON_DATA_DIR or HOME)\n", plasketon_minimal_engine::kName);
    return 1;
  }
  return plasketon_minimal_engine::serve(*data_dir, plasketon_minimal_engine::read_settings());
}

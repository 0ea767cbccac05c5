// A program for the local-storage test: opens a page, prints the value "kept" had in local storage
// as "STORAGE=<JSON>", stores a new value and ends once that value is on disk. Site data goes
// where XDG_DATA_HOME says (the test gives each run the same folder).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.hpp"

namespace {

namespace fs = std::filesystem;

// Whether a file under folder holds text, as UTF-8 or as UTF-16 (little-endian), the forms a
// storage database may keep it in.
bool stored_under(const fs::path& folder, const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data == nullptr || std::getenv("PLASKETON_TEST_KEEP_DATA") == nullptr) {
    std::fputs("storage_child: set XDG_DATA_HOME and PLASKETON_TEST_KEEP_DATA\n", stderr);
    return 2;
  }
  const std::string value = "from the first run";
  auto window = shell_test::open_page("quick");
  shell_test::run_in_page(window, R"(
    const before = localStorage.getItem("kept");
    localStorage.setItem("kept", "from the first run");
    t.report(before);
  )");
  auto before = shell_test::next_report("quick");
  if (!before) {
    std::fputs("storage_child: the page did not report\n", stderr);
    return 1;
  }
  std::printf("STORAGE=%s\n", before->dump().c_str());
  std::fflush(stdout);
  // The web engine writes storage in the background: wait until the value has reached the disk.
  if (!shell_test::pump_until([&] { return stored_under(data, value); }, std::chrono::seconds(30))) {
    std::fputs("storage_child: the value never reached the disk\n", stderr);
    return 1;
  }
  return 0;
}

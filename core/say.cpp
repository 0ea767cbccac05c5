/*
 * Writes a message line to standard error in as few write calls as the kernel allows, continuing
 * after partial writes.
 */
#include "core/say.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace plasketon_core {

void say(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    auto written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than EINTR drops the rest of the line.
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace plasketon_core

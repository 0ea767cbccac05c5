/*
 * Makes log text safe to print as one line. escaped walks the text one UTF-8 character at a time
 * and writes each control character or malformed byte as \xNN. say_line prefixes, escapes and
 * terminates a line, then emits it in a single write.
 */
#include "minimal-engine/log.hpp"

#include <unistd.h>

#include "core/utf8.hpp"

namespace plasketon_minimal_engine {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&](std::string_view bytes) {
    for (unsigned char b : bytes) out += fmt::format("\\x{:02x}", b);
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto c = plasketon_core::utf8::next(text, at);
    const std::string_view bytes = text.substr(start, at - start);
    // A byte that starts no well-formed character gives no c, and every byte consumed is hexed. A
    // lone 0xff becomes \xff, and a line feed becomes \x0a.
    if (!c || *c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) {
      hex(bytes);
    } else {
      out += bytes;
    }
  }
  return out;
}

void say_line(std::string_view line) {
  const std::string whole = fmt::format("{}: {}\n", kName, escaped(line));
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace plasketon_minimal_engine

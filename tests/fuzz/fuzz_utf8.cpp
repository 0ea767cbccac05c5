// The UTF-8 checks every reader of outside text goes through: well-formedness, the lossy form
// shown for bytes that aren't UTF-8, and blank text (which reads as an absent file).
#include <algorithm>

#include "core/utf8.hpp"
#include "tests/fuzz/support.hpp"

namespace utf8 = plasketon_core::utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text_of(data, size);
  const bool valid = utf8::valid(bytes);
  const std::string lossy = utf8::lossy(bytes);
  FUZZ_REQUIRE(utf8::valid(lossy), "the lossy form isn't UTF-8");
  FUZZ_REQUIRE(valid == (lossy == bytes), "the lossy form changed valid text or kept invalid bytes");
  FUZZ_REQUIRE(utf8::lossy(lossy) == lossy);
  // Each replacement stands for at least one byte.
  FUZZ_REQUIRE(lossy.size() <= 3 * bytes.size());
  FUZZ_REQUIRE(utf8::display(std::filesystem::path(std::string(bytes))) == lossy);

  // Blank is a property of each character: a text cut between two characters is blank exactly
  // when both parts are.
  if (valid) {
    const bool blank = utf8::blank(bytes);
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 16);
    for (std::size_t cut = 0; cut <= bytes.size(); cut += step) {
      if (cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) continue;
      const std::string_view head = bytes.substr(0, cut), tail = bytes.substr(cut);
      FUZZ_REQUIRE(utf8::valid(head) && utf8::valid(tail));
      FUZZ_REQUIRE(blank == (utf8::blank(head) && utf8::blank(tail)), "cut at %zu", cut);
    }
  }
  return 0;
}

// The clean-up of the text that the recogniser gives for a segment, before it is shown and
// written into a note: valid UTF-8, no bracketed tags, single spaces, idempotent.
#include "core/utf8.hpp"
#include "dictation/recognise.hpp"
#include "tests/fuzz/support.hpp"

namespace engine = plasketon_dictation::engine;

namespace {

// Whether valid UTF-8 text holds white space other than the plain space, as the core library's
// own reading of Unicode's White_Space property tells it.
bool white(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = text.substr(at, length);
    if (character != " " && plasketon_core::utf8::blank(character)) return true;
    at += length;
  }
  return false;
}

void check(std::string_view raw) {
  const std::string clean = engine::clean_segment(raw);
  FUZZ_REQUIRE(plasketon_core::utf8::valid(clean), "the clean text isn't UTF-8");
  FUZZ_REQUIRE(clean.find_first_of("([") == std::string::npos, "a bracketed part was kept");
  FUZZ_REQUIRE(!white(clean) && clean.find("  ") == std::string::npos, "white space wasn't collapsed");
  FUZZ_REQUIRE(!clean.starts_with(' ') && !clean.ends_with(' '));
  FUZZ_REQUIRE(clean.size() <= 3 * raw.size(), "the text grew past its replacements");
  FUZZ_REQUIRE(engine::clean_segment(clean) == clean, "cleaning twice changed the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::text_of(data, size);
  check(raw);
  // The recogniser's UTF-8 reading replaces bad bytes as the core library's lossy form does.
  FUZZ_REQUIRE(engine::clean_segment(plasketon_core::utf8::lossy(raw)) == engine::clean_segment(raw));
  // Segments are joined one after the other; the join of clean texts is clean again.
  const std::size_t half = size / 2;
  const std::string a = engine::clean_segment(raw.substr(0, half));
  const std::string b = engine::clean_segment(raw.substr(half));
  const std::string joined = engine::join(a, b);
  FUZZ_REQUIRE(engine::clean_segment(joined) == joined);
  return 0;
}

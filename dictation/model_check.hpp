#pragma once
// The check that a file is a whisper model whisper.cpp can load and run, made before it reaches
// whisper.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace plasketon_dictation::model {

// The header of a whisper model file, in the order the file holds it.
struct Header {
  std::int32_t n_vocab = 0, n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0, n_text_ctx = 0,
               n_text_state = 0, n_text_head = 0, n_text_layer = 0, n_mels = 0, ftype = 0;
};

// The fewest text positions a model may have: whisper.cpp decodes at most n_text_ctx / 2 - 4
// tokens a window, and the shortest pass asks for max_tokens(shortest_pass) of them.
int shortest_text_context();

// The memory whisper.cpp takes for a model with this header: its weights, and the one recogniser
// state that the passes share, at the largest sizes a pass uses (the full audio context, which a
// failed pass retries with, and as many tokens as the text context holds). An upper bound, from
// the sizes that whisper.cpp 1.9.1 allocates; only for a header that passed the check's field
// bounds (the products then stay far inside 64 bits).
std::uint64_t memory_needed(const Header& header);

// How much memory a model may take, and how to say so when it needs more.
struct MemoryLimit {
  std::uint64_t bytes = UINT64_MAX;
  // Follows "more than": "the 3.2 GB free", "half of this machine's 15.6 GB".
  std::string what;
};
// For installing a model: half of the machine's physical memory, so that a file this machine
// could never run is not kept.
MemoryLimit memory_for_installing();
// For loading it: what the system says is available now (MemAvailable), and never more than
// half of the physical memory.
MemoryLimit memory_for_loading();

// Checks that bytes are a whisper model whose header holds values whisper.cpp can load and run
// within the memory limit, and whose every record lies inside the bytes, before any of it reaches
// whisper.cpp (which aborts the process, or crashes, on such files). The text says why not.
std::expected<void, std::string> check_model(std::span<const unsigned char> bytes, const MemoryLimit& limit);
// The same check, reading the file; the model file is read record by record, never whole.
std::expected<void, std::string> check_model_file(const std::filesystem::path& path, const MemoryLimit& limit);

}  // namespace plasketon_dictation::model

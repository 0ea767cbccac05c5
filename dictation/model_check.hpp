#pragma once
// The check that a file is a whisper model whisper.cpp can load, made before it reaches whisper.cpp.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace plasketon_dictation::model {

// Checks that bytes are a whisper model whose header holds values whisper.cpp can load and
// whose every record lies inside the bytes, before any of it reaches whisper.cpp (which aborts
// the process on some damaged files). The text says why not.
std::expected<void, std::string> check_model(std::span<const unsigned char> bytes);
// The same check, reading the file; the model file is read record by record, never whole.
std::expected<void, std::string> check_model_file(const std::filesystem::path& path);

}  // namespace plasketon_dictation::model

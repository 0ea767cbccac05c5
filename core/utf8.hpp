#pragma once
// UTF-8 checks, the lossy form used to show paths and bytes as text, and walking, trimming and
// splitting text at the characters of the Unicode White_Space property.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plasketon_core::utf8 {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid(std::string_view bytes);
// The bytes with every maximal ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// A path shown as text: its bytes, with those that are not UTF-8 shown as U+FFFD.
std::string display(const std::filesystem::path& path);
// Whether well-formed UTF-8 text is empty or holds only characters with the Unicode
// White_Space property.
bool blank(std::string_view text);

// The text for a line of limited room: the text itself when it holds at most `most` characters,
// else its first `most - 1` characters and "…" (U+2026). Characters are counted as `next` walks
// them (an ill-formed part is one, kept as it is); only the characters kept are looked at.
std::string cut(std::string_view text, std::size_t most);

// Decodes the character that starts at `at` (before the end) and moves `at` past it. An
// ill-formed sequence gives none and `at` moves past its maximal ill-formed part (at least one
// byte), the part that the lossy form shows as one U+FFFD.
std::optional<char32_t> next(std::string_view text, std::size_t& at);
// Whether a character has the Unicode White_Space property.
bool white_space(char32_t c);
// The text without White_Space characters at its start, at its end, or at both; ill-formed
// bytes are not white space.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// The runs of the text between White_Space characters, in order; none is empty.
std::vector<std::string_view> words(std::string_view text);

}  // namespace plasketon_core::utf8

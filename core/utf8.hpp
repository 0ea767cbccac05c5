#pragma once
// UTF-8 checks and the lossy form used to show paths and bytes as text.
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace plasketon_core::utf8

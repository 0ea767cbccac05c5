#pragma once
// ULIDs: a 48-bit millisecond time stamp and 80 random bits, written as 26 characters of
// Crockford's base 32.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace plasketon_core::ulid {

// A new ULID for the current time, as its 26-character text.
std::string generate();
// The ULID of the given time and random bits (the first 10 bytes are used), as text.
std::string encode(std::chrono::system_clock::time_point time, const std::array<std::uint8_t, 10>& random);

}  // namespace plasketon_core::ulid

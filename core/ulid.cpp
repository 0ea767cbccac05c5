#include "core/ulid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace plasketon_core::ulid {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::array<std::uint8_t, 10> random_bytes() {
  std::array<std::uint8_t, 10> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness: fall back to the library's source rather than fail.
      std::random_device device;
      for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<std::uint8_t>(device());
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace

std::string encode(std::chrono::system_clock::time_point time, const std::array<std::uint8_t, 10>& random) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::uint64_t stamp = static_cast<std::uint64_t>(millis < 0 ? 0 : millis) & ((std::uint64_t{1} << 48) - 1);
  // 128 bits: the time stamp in the high 48, the random bits in the low 80.
  std::array<std::uint8_t, 16> bits{};
  for (int i = 0; i < 6; ++i) bits[i] = static_cast<std::uint8_t>(stamp >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) bits[6 + i] = random[i];
  // 26 characters of 5 bits cover 130 bits: the first character holds the top 3 bits.
  std::string out(26, '0');
  for (int c = 0; c < 26; ++c) {
    int first = c * 5 - 2;  // index of the character's first bit in the 128-bit number
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      int bit = first + b;
      value <<= 1;
      if (bit >= 0) value |= (bits[bit / 8] >> (7 - bit % 8)) & 1u;
    }
    out[c] = kAlphabet[value];
  }
  return out;
}

std::string generate() { return encode(std::chrono::system_clock::now(), random_bytes()); }

}  // namespace plasketon_core::ulid

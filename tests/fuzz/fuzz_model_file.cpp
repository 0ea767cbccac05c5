// The speech-model check that stands before whisper.cpp: any bytes give an answer, never an
// abort, and the check of a file agrees with the check of the same bytes in memory.
//
// The first input byte chooses the layout. Even: the bytes are the file. Odd: the rest is the
// file with the mel filter table (80 or 128 rows of 201 floats, 64 KB or more) filled in with
// zeros after the header, so that small inputs reach the vocabulary and the tensor records.
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "dictation/model_check.hpp"
#include "tests/fuzz/support.hpp"

namespace model = plasketon_dictation::model;

namespace {

// magic, 11 header values, n_mel, n_fft
constexpr std::size_t kHeader = 4 * (1 + 11 + 2);

std::vector<unsigned char> layout(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  std::vector<unsigned char> bytes(data + 1, data + size);
  if ((data[0] & 1) == 0 || bytes.size() < kHeader) return bytes;
  std::int32_t n_mel = 0, n_fft = 0;
  std::memcpy(&n_mel, bytes.data() + kHeader - 8, 4);
  std::memcpy(&n_fft, bytes.data() + kHeader - 4, 4);
  if (n_mel <= 0 || n_fft <= 0 || n_mel > 128 || n_fft > 201) return bytes;
  bytes.insert(bytes.begin() + kHeader, static_cast<std::size_t>(n_mel) * n_fft * sizeof(float), 0);
  return bytes;
}

// The same bytes as a file: an in-memory file named through /proc.
const std::filesystem::path& write_file(const std::vector<unsigned char>& bytes) {
  static const int fd = ::memfd_create("model", MFD_CLOEXEC);
  static const std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_REQUIRE(fd >= 0 && ::ftruncate(fd, 0) == 0);
  FUZZ_REQUIRE(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  return path;
}

// A fixed limit, so that the outcome does not depend on the machine.
const model::MemoryLimit kLimit{4ULL << 30, "the 4.3 GB allowed"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes = layout(data, size);
  const auto in_memory = model::check_model(bytes, kLimit);
  const auto from_file = model::check_model_file(write_file(bytes), kLimit);
  FUZZ_REQUIRE(in_memory.has_value() == from_file.has_value());
  if (!in_memory) {
    FUZZ_REQUIRE(!in_memory.error().empty() && in_memory.error() == from_file.error(), "%s | %s",
                 in_memory.error().c_str(), from_file.error().c_str());
  }
  return 0;
}

/*
 * Serves the built-in assets: finds an entry by exact path, inflates its brotli bytes with a
 * streaming decoder, and gives HTML pages a policy extended with script hashes. A missing path is
 * NotFound; a decoder that cannot start or data that does not decode to the end is Corrupt.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <fmt/core.h>

namespace plasketon_shell {

// A linear scan where the first byte-exact match wins.
const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view message(AssetError error) {
  switch (error) {
    case AssetError::NotFound: return "asset not found";
    case AssetError::Corrupt: return "asset is corrupt";
  }
  return "asset error";
}

// With policy "default-src 'self'", one table hash H and no inline hashes, the result is
// "default-src 'self'; script-src 'self' H".
std::string page_policy(const AssetTable& table, const Asset& page, std::string_view policy) {
  std::string header(policy);
  header += "; script-src 'self'";
  for (auto hash : table.script_hashes) fmt::format_to(std::back_inserter(header), " {}", hash);
  for (auto hash : page.inline_script_hashes) fmt::format_to(std::back_inserter(header), " {}", hash);
  return header;
}

std::expected<Served, AssetError> serve(const AssetTable& table, std::string_view path, std::string_view policy) {
  const Asset* asset = table.find(path);
  if (asset == nullptr) return std::unexpected(AssetError::NotFound);

  Served served;
  served.content_type = asset->content_type;
  auto* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::unexpected(AssetError::Corrupt);
  std::size_t in_left = asset->brotli.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(asset->brotli.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // With no output buffer the decoder keeps its output itself, and each pass takes it; the loop
  // ends on success, on an error, or on needing more input, and the last two both mean truncated
  // or bad data.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t out_left = 0;
    result = BrotliDecoderDecompressStream(decoder, &in_left, &in, &out_left, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* out = BrotliDecoderTakeOutput(decoder, &size);
    served.bytes.append(reinterpret_cast<const char*>(out), size);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(AssetError::Corrupt);

  // A prefix test, so "text/html; charset=utf-8" also counts as a page.
  if (asset->content_type.starts_with("text/html")) served.csp = page_policy(table, *asset, policy);
  return served;
}

}  // namespace plasketon_shell

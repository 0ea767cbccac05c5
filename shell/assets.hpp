#pragma once
// The page assets built into the program: one entry per file of the page build, stored
// brotli-compressed, with the SHA-256 hashes of its scripts for the content security policy.
// The tables are generated at build time (cmake/assets.cmake), never written by hand.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plasketon_shell {

struct Asset {
  std::string_view path;  // "/" + the file's path inside the build folder
  std::string_view content_type;
  std::string_view brotli;  // the file's bytes, compressed
  // HTML pages: the hashes ("'sha256-...'") of the page's inline scripts.
  std::span<const std::string_view> inline_script_hashes;
};

struct AssetTable {
  std::span<const Asset> assets;
  // One per script file of the table: "'sha256-" + base64(SHA-256(file bytes)) + "'".
  std::span<const std::string_view> script_hashes;

  const Asset* find(std::string_view path) const;
};

// A served asset: decompressed bytes, content type and, for HTML pages, the policy header.
struct Served {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;
};

enum class AssetError { NotFound, Corrupt };
std::string_view message(AssetError error);  // "asset not found", "asset is corrupt"

// Looks up path (exact key; "/" alone is not a page) and decompresses it. HTML pages carry
// `policy` extended with "script-src 'self'" followed by the table's script hashes and the
// page's inline-script hashes.
std::expected<Served, AssetError> serve(const AssetTable& table, std::string_view path, std::string_view policy);

// The policy header for one HTML asset.
std::string page_policy(const AssetTable& table, const Asset& page, std::string_view policy);

}  // namespace plasketon_shell

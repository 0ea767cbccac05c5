#include "tray/site_data.hpp"

#include <glib.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <fmt/core.h>

namespace plasketon_tray::site_data {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfiles = "profiles";
// Hex digits of the hash in a profile's folder name (128 bits).
constexpr std::size_t kKeyDigits = 32;

std::string key(const fs::path& config_dir) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(config_dir, error);
  const std::string text = (error ? config_dir.lexically_normal() : canonical).string();
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(), static_cast<gssize>(text.size()));
  std::string digits(sum, kKeyDigits);
  g_free(sum);
  return digits;
}

std::string why(const std::error_code& error) { return error.message(); }

}  // namespace

Folders of(const fs::path& config_dir, const fs::path& shared_data, const fs::path& shared_cache) {
  const auto name = key(config_dir);
  return {shared_data / kProfiles / name, shared_cache / kProfiles / name};
}

std::expected<void, std::string> carry_over(const fs::path& shared_data, const fs::path& own) {
  std::error_code error;
  if (fs::exists(own, error) || error) return {};
  std::vector<fs::path> kept;
  for (auto it = fs::directory_iterator(shared_data, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename() != kProfiles) kept.push_back(it->path());
  }
  // No shared folder, or nothing in it: nothing to carry over.
  if (error || kept.empty()) return {};

  // Gathered beside the profile's folder and then renamed into place, so a profile's folder is
  // either whole or absent.
  const auto gathering = own.parent_path() / fmt::format(".{}.{}", own.filename().string(), ::getpid());
  fs::remove_all(gathering, error);
  fs::create_directories(gathering, error);
  if (error) return std::unexpected(fmt::format("{}: {}", gathering.string(), why(error)));
  for (const auto& entry : kept) {
    fs::rename(entry, gathering / entry.filename(), error);
    // Another profile took it meanwhile.
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (error) break;
  }
  std::error_code placed;
  fs::rename(gathering, own, placed);
  if (error) return std::unexpected(fmt::format("{}: {}", shared_data.string(), why(error)));
  if (placed) return std::unexpected(fmt::format("{}: {}", own.string(), why(placed)));
  return {};
}

}  // namespace plasketon_tray::site_data

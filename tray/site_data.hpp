#pragma once
// Where the web engine keeps the pages' site data (their local storage: the daily draft, the note
// not yet saved) and its cache: a place of each configuration folder's own, so that two trays of
// two configuration folders (two profiles, each with its cortex) never share what their pages
// stored.
#include <expected>
#include <filesystem>
#include <string>

namespace plasketon_tray::site_data {

struct Folders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// "profiles/KEY" in the tray's own data folder (`shared_data`, where the site data of every
// profile was kept before) and cache folder, KEY naming the configuration folder: part of the
// SHA-256 of its canonical path.
Folders of(const std::filesystem::path& config_dir, const std::filesystem::path& shared_data,
           const std::filesystem::path& shared_cache);

// Moves the site data kept in the shared folder into `own` (the first profile's to start takes
// it, once), unless `own` exists already. Nothing to move is no failure; a failure leaves what it
// could not move where it was, with the reason.
std::expected<void, std::string> carry_over(const std::filesystem::path& shared_data, const std::filesystem::path& own);

}  // namespace plasketon_tray::site_data

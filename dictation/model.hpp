#pragma once
// Where the speech model file is looked for, and its one-time download with progress.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "dictation/error.hpp"

namespace plasketon_dictation::model {

inline constexpr const char* file_name = "ggml-small.en-q5_1.bin";
inline constexpr const char* older_file_name = "ggml-base-q5_1.bin";
// The size of the default model file: the total when the server declares no length.
inline constexpr std::uint64_t assumed_size = 190098681;
// The largest model file a download takes: every published whisper model (the largest, large-v3
// with 16-bit weights, is 3.1 GB) is smaller.
inline constexpr std::uint64_t largest_size = std::uint64_t{4} << 30;
// Where the default model file is fetched from, unless PLASKETON_WHISPER_MODEL_URL names another.
inline constexpr const char* default_url =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin";

// PLASKETON_WHISPER_MODEL verbatim when set (even empty), else the models folder's default file.
std::filesystem::path path(const std::filesystem::path& models_folder);
// The model path with its last extension replaced by (or, without one, given) "part".
std::filesystem::path partial_path(const std::filesystem::path& model_path);

// Bytes written so far and the expected total.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct Options {
  std::string url;
  // A CA bundle to trust instead of the system's (a private model server).
  std::optional<std::filesystem::path> ca_file;
  // A download that receives less than 1 KiB a second for this long fails; so does the wait for
  // another download of the same folder whose partial file has not changed for this long.
  std::chrono::seconds stall{60};
  // The models folder is a shared temporary folder: create it private to its owner and refuse
  // one that fails check_private_folder.
  bool private_folder = false;
  // Who the models folder must belong to: this process's user, unless told otherwise.
  uid_t owner = ::geteuid();
};

// Whether a models folder in the shared temporary folder may be trusted: a real folder (not a
// link) that belongs to `owner` and that no other user can write to. The text says why not.
std::expected<void, Error> check_private_folder(const std::filesystem::path& folder, uid_t owner);

// Where the model is looked for under a models folder.
struct Location {
  std::filesystem::path model;
  // The model lies in the models folder itself and that folder must be private to its owner.
  bool private_folder = false;
};

// The model path; with private_folder, when the model lies in the models folder itself and that
// folder exists, the folder must pass check_private_folder (its text says why not). The folder
// of a model named elsewhere is not checked.
std::expected<Location, Error> locate(const std::filesystem::path& models_folder, bool private_folder, uid_t owner);

// The model URL from PLASKETON_WHISPER_MODEL_URL (when set and not empty) or the default.
Options default_options();

// Fetches the model into place unless it is there already. Writes a partial file beside it,
// reports progress at most every 100 ms and once more at the end, moves the file into place
// only when the byte count matches and the file passes check_model_file (model_check.hpp) within
// memory_for_installing, then deletes the older model. A body without a declared length is not
// read past the assumed size. A size above largest_size or above the free space of the folder's
// file system is refused before anything is written, and a partial file that could not be
// written whole is deleted. Setting up the connection (TLS handshake included) may take 15 s.
// One download at a time runs per folder; a second waits for the first and then finds the model
// in place. It waits as long as the first one's partial file keeps changing: once that has stood
// still for the stall time (a stuck or foreign holder of the folder's lock), it gives up with
// OtherDownload.
std::expected<void, Error> download(const std::filesystem::path& models_folder, const Progress& progress,
                                    const Options& options);

}  // namespace plasketon_dictation::model

#pragma once
// The note operations of the mini engine, on Markdown files in a cortex folder.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace mini_engine {

// An answer: HTTP status and JSON body.
struct Answer {
  int status = 200;
  std::string body;
};

// Runs one request record ({"op": ..., ...}) against the cortex.
Answer run(const std::filesystem::path& cortex, const nlohmann::json& request);

// {"kind": kind, "error": message} with the status.
Answer failure(int status, const std::string& kind, const std::string& message);

// Writes a file through a temporary file beside it and a rename, creating its folder.
bool write_replacing(const std::filesystem::path& path, const std::string& bytes);

}  // namespace mini_engine

// Build tool: turns a folder of page files into a C++ asset table (brotli-compressed bytes,
// content types, SHA-256 hashes of the scripts and of each HTML page's inline scripts).
//
//   plasketon-embed-assets --dir DIR --out FILE --namespace NS --function NAME [--missing-ok]
//
// With --missing-ok a folder that does not exist gives an empty table.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string content_type(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mjs", "text/javascript"},   {".css", "text/css"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},     {".ttf", "font/ttf"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".ico", "image/x-icon"},   {".json", "application/json"}, {".txt", "text/plain"},
  };
  auto found = types.find(path.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'"
std::string csp_hash(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string hash = std::string("'sha256-") + encoded + "'";
  g_free(encoded);
  return hash;
}

// The bodies of the page's inline scripts (script elements without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> bodies;
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=)", std::regex::icase);
  static const std::regex data(R"(\btype\s*=\s*["']?application/(ld\+)?json)", std::regex::icase);
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
    std::string attributes = (*it)[1];
    if (std::regex_search(attributes, src) || std::regex_search(attributes, data)) continue;
    bodies.push_back((*it)[2]);
  }
  return bodies;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "plasketon-embed-assets: brotli failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// A C++ string literal holding any bytes.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  int column = 0;
  for (unsigned char c : bytes) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\%03o", c);
    out += buffer;
    if (++column == 40) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  return out + "\"";
}

// A readable C++ string literal for plain text (keys, types, hashes).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  std::string type;
  std::string brotli;
  std::vector<std::string> inline_hashes;
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  bool missing_ok = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--missing-ok") {
      missing_ok = true;
    } else if (arg.starts_with("--") && i + 1 < argc) {
      options[arg.substr(2)] = argv[++i];
    }
  }
  for (const char* needed : {"dir", "out", "namespace", "function"}) {
    if (!options.count(needed)) {
      std::fprintf(stderr, "plasketon-embed-assets: --%s is required\n", needed);
      return 2;
    }
  }
  fs::path dir = options["dir"];
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  if (fs::is_directory(dir)) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
      if (item.is_regular_file()) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string bytes = read(file);
      Entry entry;
      entry.key = "/" + fs::relative(file, dir).generic_string();
      entry.type = content_type(file);
      entry.brotli = compress(bytes);
      if (entry.type == "text/javascript") script_hashes.push_back(csp_hash(bytes));
      if (entry.type == "text/html") {
        for (const auto& body : inline_scripts(bytes)) entry.inline_hashes.push_back(csp_hash(body));
      }
      entries.push_back(std::move(entry));
    }
  } else if (!missing_ok) {
    std::fprintf(stderr, "plasketon-embed-assets: %s is not a folder\n", dir.c_str());
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by plasketon-embed-assets from " << dir.generic_string() << "; do not edit.\n"
      << "#include <array>\n#include <string_view>\n\n#include \"shell/assets.hpp\"\n\n"
      << "namespace " << options["namespace"] << " {\nnamespace {\n\n"
      << "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "constexpr std::array<std::string_view, " << entries[i].inline_hashes.size() << "> inline_" << i << "{";
    for (const auto& hash : entries[i].inline_hashes) out << quoted(hash) << "sv, ";
    out << "};\n";
    out << "constexpr std::string_view bytes_" << i << " = " << literal(entries[i].brotli) << "sv;\n";
  }
  out << "\nconstexpr std::array<plasketon_shell::Asset, " << entries.size() << "> assets{{\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << quoted(entries[i].key) << "sv, " << quoted(entries[i].type) << "sv, bytes_" << i << ", inline_"
        << i << "},\n";
  }
  out << "}};\n\nconstexpr std::array<std::string_view, " << script_hashes.size() << "> script_hashes{";
  for (const auto& hash : script_hashes) out << quoted(hash) << "sv, ";
  out << "};\n\n}  // namespace\n\n"
      << "const plasketon_shell::AssetTable& " << options["function"] << "() {\n"
      << "  static const plasketon_shell::AssetTable table{assets, script_hashes};\n"
      << "  return table;\n}\n\n}  // namespace " << options["namespace"] << "\n";

  fs::path target = options["out"];
  std::string text = out.str();
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}

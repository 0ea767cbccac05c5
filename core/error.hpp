#pragma once
// The core library's error, shared with the desktop app's side of the notes system: each
// variant carries what went wrong and shows a fixed sentence.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/fsx.hpp"
#include "core/io.hpp"

namespace plasketon_core::error {

struct Io {
  io::Error error;
};
struct Index {
  std::string message;
};
struct Frontmatter {
  std::string note;
  std::string message;
};
struct NotFound {
  std::string note;
};
struct AccessDenied {
  std::string message;
};
struct InvalidPath {
  std::string message;
};
struct InvalidInput {
  std::string message;
};
struct Embedding {
  std::string message;
};
struct ModelNotReady {};
struct Other {
  std::string message;
};
struct IndexTooNew {
  std::uint32_t found;
  std::uint32_t supported;
};

class Error {
 public:
  using Variant = std::variant<Io, Index, Frontmatter, NotFound, AccessDenied, InvalidPath, InvalidInput, Embedding,
                               ModelNotReady, Other, IndexTooNew>;

  // Made from any variant, e.g. `Error(InvalidInput{"..."})` or `return error::Io{...};`.
  template <class V>
  requires std::is_constructible_v<Variant, V&&> Error(V&& value) : value_(std::forward<V>(value)) {}
  // Read and Write become Io (same kind, the file error's text as message); Invalid becomes
  // InvalidInput with the file error's text.
  static Error from(const fsx::FileError& file_error);

  const Variant& value() const { return value_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value_);
  }
  // The fixed sentence, e.g. "io error: {}" or "invalid input: {}".
  std::string text() const;

 private:
  Variant value_;
};

}  // namespace plasketon_core::error

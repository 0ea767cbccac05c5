/*
 * Turns the core library's error variants into their fixed sentences, and converts file errors
 * from fsx into these variants. text dispatches on the held alternative through an overload set
 * built from one lambda per alternative.
 */
#include "core/error.hpp"

#include <fmt/format.h>

namespace plasketon_core::error {
namespace {

// Inherits every lambda given and pulls each call operator into one overload set, so std::visit
// picks the lambda whose parameter matches the held alternative.
template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... F>
Visitor(F...) -> Visitor<F...>;

}  // namespace

// Only the Invalid kind becomes InvalidInput; every other kind becomes Io, keeping the file
// error's io code beside its text.
Error Error::from(const fsx::FileError& file_error) {
  if (file_error.kind == fsx::FileError::Kind::Invalid) return Error(InvalidInput{file_error.text()});
  return Error(Io{io::Error{file_error.io.code, file_error.text()}});
}

std::string Error::text() const {
  // Every alternative needs a matching lambda here, or std::visit cannot compile. Other passes its
  // message through unchanged, and ModelNotReady has no fields, so its sentence is fixed.
  return std::visit(
      Visitor{
          [](const Io& e) { return fmt::format("io error: {}", e.error.text()); },
          [](const Index& e) { return fmt::format("index error: {}", e.message); },
          [](const Frontmatter& e) { return fmt::format("invalid frontmatter in {}: {}", e.note, e.message); },
          [](const NotFound& e) { return fmt::format("note not found: {}", e.note); },
          [](const AccessDenied& e) { return fmt::format("access denied: {}", e.message); },
          [](const InvalidPath& e) { return fmt::format("invalid path: {}", e.message); },
          [](const InvalidInput& e) { return fmt::format("invalid input: {}", e.message); },
          [](const Embedding& e) { return fmt::format("embedding failed: {}", e.message); },
          [](const ModelNotReady&) { return std::string("embedding model is not ready yet"); },
          [](const Other& e) { return e.message; },
          [](const IndexTooNew& e) {
            // For example, found 5 and supported 4 read "(index version 5, this build reads up to
            // 4)".
            return fmt::format(
                "this cortex's index was written by a newer Plasketon (index version {}, this build reads up to {}): "
                "update Plasketon and plasketon",
                e.found, e.supported);
          },
      },
      value_);
}

}  // namespace plasketon_core::error

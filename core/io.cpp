/*
 * Builds io::Error values: a system error carries the operating system's text, a custom one a
 * generic-category code and the caller's sentence.
 */
#include "core/io.hpp"

namespace plasketon_core::io {

Error Error::from_errno(int number) { return from_code(std::error_code(number, std::system_category())); }

Error Error::from_code(std::error_code code) { return Error{code, code.message()}; }

Error Error::custom(std::errc kind, std::string message) {
  return Error{std::make_error_code(kind), std::move(message)};
}

}  // namespace plasketon_core::io

#pragma once
// An I/O error as the core library reports it: a kind and the text to show.
#include <string>
#include <system_error>

namespace plasketon_core::io {

struct Error {
  // The kind: an errno value from a system call (system category), or a std::errc for an error
  // made by this code (generic category). Compare with std::errc values, e.g.
  // `error.code == std::errc::no_such_file_or_directory`.
  std::error_code code;
  // The text shown: the operating system's text for a system call's error, else the sentence
  // chosen where the error was made.
  std::string message;

  // The error of a failed system call, with the operating system's text.
  static Error from_errno(int number);
  static Error from_code(std::error_code code);
  // An error of the given kind with our own sentence.
  static Error custom(std::errc kind, std::string message);

  const std::string& text() const { return message; }
};

}  // namespace plasketon_core::io

/*
 * Builds a ShellError's message from a fixed sentence for each kind, filling in the detail.
 */
#include "shell/error.hpp"

#include <fmt/core.h>

namespace plasketon_shell {

std::string ShellError::message() const {
  switch (kind_) {
    case Kind::WindowClosed: return fmt::format("the window {} is closed", detail_);
    case Kind::LabelTaken: return fmt::format("a window labelled {} exists already", detail_);
    case Kind::WebEngine: return fmt::format("couldn't start the web engine: {}", detail_);
    case Kind::NoWindow: return "the command has no calling window";
  }
  // Reached only by a value outside the four kinds; the bare detail is returned then.
  return detail_;
}

}  // namespace plasketon_shell

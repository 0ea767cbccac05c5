#pragma once
// Errors of the window layer, each with its fixed text.
#include <string>

namespace plasketon_shell {

class ShellError {
 public:
  enum class Kind {
    WindowClosed,  // "the window {} is closed"
    LabelTaken,    // "a window labelled {} exists already"
    WebEngine,     // "couldn't start the web engine: {}"
    NoWindow,      // "the command has no calling window"
  };

  ShellError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace plasketon_shell

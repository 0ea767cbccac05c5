/*
 * Turns an error kind and an optional detail into an Error whose message is the whole text shown
 * to the user. make_error gives most kinds a fixed text or a context that wraps the detail, while
 * the three builders at the end put byte counts into their own texts.
 */
#include "dictation/error.hpp"

#include <fmt/format.h>

namespace plasketon_dictation {

namespace {

// An empty cause leaves the context on its own; otherwise ("couldn't start the microphone",
// "Device or resource busy") gives "couldn't start the microphone: Device or resource busy".
std::string with_cause(std::string_view context, std::string_view cause) {
  if (cause.empty()) return std::string(context);
  return fmt::format("{}: {}", context, cause);
}

}  // namespace

Error make_error(ErrorKind kind, std::string_view detail) {
  switch (kind) {
    // Kinds with a fixed text ignore any detail passed in.
    case ErrorKind::ModelMissing: return {kind, "the speech model isn't downloaded yet"};
    case ErrorKind::NoMicrophone: return {kind, "no microphone found"};
    case ErrorKind::MicrophoneOpen:
      return {kind, with_cause("couldn't open the microphone (is access allowed?)", detail)};
    case ErrorKind::MicrophoneStart: return {kind, with_cause("couldn't start the microphone", detail)};
    case ErrorKind::UnsupportedFormat: return {kind, fmt::format("unsupported microphone format {}", detail)};
    case ErrorKind::MicrophoneStopped: return {kind, "the microphone thread stopped"};
    case ErrorKind::MicrophoneFailed: return {kind, with_cause("microphone error", detail)};
    case ErrorKind::ModelLoad: return {kind, with_cause("couldn't load the speech model", detail)};
    case ErrorKind::Recognition: return {kind, with_cause("speech recognition failed", detail)};
    case ErrorKind::NoFolder: return {kind, "model path has no folder"};
    case ErrorKind::NamesFolder: return {kind, "model path names a folder"};
    case ErrorKind::ServerUnreachable: return {kind, with_cause("couldn't reach the model server", detail)};
    case ErrorKind::Interrupted: return {kind, with_cause("the download was interrupted", detail)};
    case ErrorKind::OtherDownload: return {kind, "another download of the speech model isn't making progress"};
    // These kinds fall out of the switch, so the detail alone becomes the message; the download
    // kinds get their real texts from the builders below.
    case ErrorKind::StoppedEarly:
    case ErrorKind::TooLarge:
    case ErrorKind::NoSpace:
    case ErrorKind::Thread:
    case ErrorKind::Recogniser:
    case ErrorKind::Io: break;
  }
  return {kind, std::string(detail)};
}

// For example, (100, 2000) gives "the download stopped early (100 of 2000 bytes)".
Error stopped_early(unsigned long long done, unsigned long long total) {
  return {ErrorKind::StoppedEarly, fmt::format("the download stopped early ({} of {} bytes)", done, total)};
}

Error too_large(unsigned long long size, unsigned long long largest) {
  return {ErrorKind::TooLarge, fmt::format("the model file is too large ({} bytes, at most {} bytes)", size, largest)};
}

Error no_space(unsigned long long size, unsigned long long free) {
  return {ErrorKind::NoSpace, fmt::format("not enough disk space for the model ({} bytes, {} bytes free)", size, free)};
}

}  // namespace plasketon_dictation

#pragma once
// Dictation errors: a kind with its fixed text, and the whole context chain as the message
// ("couldn't start the microphone: Device or resource busy").
#include <string>
#include <string_view>

namespace plasketon_dictation {

enum class ErrorKind {
  ModelMissing,       // "the speech model isn't downloaded yet"
  NoMicrophone,       // "no microphone found"
  MicrophoneOpen,     // "couldn't open the microphone (is access allowed?)": cause
  MicrophoneStart,    // "couldn't start the microphone": cause
  UnsupportedFormat,  // "unsupported microphone format {}"
  MicrophoneStopped,  // "the microphone thread stopped"
  MicrophoneFailed,   // "microphone error": cause (the device failed while capturing)
  Thread,             // the thread-creation error's text
  ModelLoad,          // "couldn't load the speech model": cause
  Recogniser,         // the recogniser's own description
  Recognition,        // "speech recognition failed": cause
  NoFolder,           // "model path has no folder"
  NamesFolder,        // "model path names a folder"
  Io,                 // the I/O error's text
  ServerUnreachable,  // "couldn't reach the model server": cause
  Interrupted,        // "the download was interrupted": cause
  StoppedEarly,       // "the download stopped early ({} of {} bytes)"
  OtherDownload,      // "another download of the speech model isn't making progress"
  TooLarge,           // "the model file is too large ({} bytes, at most {} bytes)"
  NoSpace,            // "not enough disk space for the model ({} bytes, {} bytes free)"
};

struct Error {
  ErrorKind kind;
  std::string message;  // the whole context chain

  const std::string& text() const { return message; }
};

// An error of a kind whose text is fixed or wraps a cause; for UnsupportedFormat the detail
// is the format's short name, for Thread, Recogniser and Io it is the whole text.
Error make_error(ErrorKind kind, std::string_view detail = {});
// "the download stopped early ({} of {} bytes)"
Error stopped_early(unsigned long long done, unsigned long long total);
// "the model file is too large ({} bytes, at most {} bytes)"
Error too_large(unsigned long long size, unsigned long long largest);
// "not enough disk space for the model ({} bytes, {} bytes free)"
Error no_space(unsigned long long size, unsigned long long free);

}  // namespace plasketon_dictation

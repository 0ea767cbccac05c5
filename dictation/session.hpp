#pragma once
// What the threads of one dictation session share: the messages they send to the page, the
// 16 kHz audio not yet committed, the stop flag and the microphone's one report.
#include <atomic>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/error.hpp"

namespace plasketon_dictation::engine {

// One message of a session.
struct Event {
  enum class Kind { Level, Text, Error, End };

  Kind kind = Kind::End;
  float value = 0.0f;     // Level
  std::string committed;  // Text
  std::string partial;    // Text
  std::string message;    // Error

  static Event level(float value);
  static Event text(std::string committed, std::string partial);
  static Event error(std::string message);
  static Event end();

  // The message as a JSON object, "kind" first: {"kind":"level","value":0.25},
  // {"kind":"text","committed":"…","partial":"…"}, {"kind":"error","message":"…"}, {"kind":"end"}.
  // A level is a number that prints in the shortest form reading back as the same 32-bit
  // float (0 when it is not a number at all); texts are UTF-8, bytes that are not shown as U+FFFD.
  nlohmann::ordered_json json() const;
};

// Where a session's messages go. Called from two threads at once; must not wait for the page.
using EventSink = std::function<void(Event)>;

// Mono 16 kHz samples not yet committed; the microphone appends, recognition copies and cuts.
struct SessionBuffer {
  static constexpr std::size_t initial_capacity = 320000;  // 20 s
  SessionBuffer() { samples.reserve(initial_capacity); }
  std::mutex mutex;
  std::vector<float> samples;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The microphone thread's one report to the start: success or the opening error.
using Ready = std::expected<void, Error>;
using ReadySender = std::promise<Ready>;

// How the microphone thread's capture ended, told once the last audio is in the session buffer:
// nothing when it was stopped, or the failure of a device that stopped delivering.
using CaptureEnd = std::optional<Error>;
using CaptureEndSender = std::promise<CaptureEnd>;

// Names the calling thread (the system keeps at most 15 bytes of the name).
void name_this_thread(const std::string& name);

}  // namespace plasketon_dictation::engine

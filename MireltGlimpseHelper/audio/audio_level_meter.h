#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/microphone_level_reader.h"
#include "audio/system_audio_level_tap.h"
#include "core/emitter.h"
#include "core/options.h"
#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/audio.h"

namespace glimpse {

inline constexpr std::chrono::milliseconds levelEmitInterval{33};
inline constexpr const char* audioLevelQueueLabel = "mirelt.audio-level";

// Starts the requested sources and every 33 ms writes one "audio-level" event with the louder
// source's level, writing silence only once until sound returns.
class AudioLevelMeter : public std::enable_shared_from_this<AudioLevelMeter> {
 public:
  using Completion = std::function<void(Result<void>)>;

  struct Options {
    // The one seam area the meter uses; it outlives the meter.
    AudioPlatform& audio;
    std::set<AudioLevelSource> sources;
    // The microphone to read; the default input when not given.
    std::optional<std::string> inputDeviceUID;
  };

  AudioLevelMeter(NDJSONEmitter& emitter, Dispatcher& dispatcher, Options options);
  AudioLevelMeter(const AudioLevelMeter&) = delete;
  AudioLevelMeter& operator=(const AudioLevelMeter&) = delete;

  // On the main queue: system audio, then the microphone, then the emit timer and "ready".
  // `completion` gets the first failure, or success once "ready" is written.
  void start(Completion completion);
  // Cancels the emit timer, then stops the system tap, then the microphone reader.
  void stop();

 private:
  void startMicrophone(Completion completion);
  void startEmitting();
  void emitTick();

  NDJSONEmitter& emitter_;
  const std::set<AudioLevelSource> sources_;
  const std::optional<std::string> inputDeviceUID_;
  Dispatcher& dispatcher_;
  AudioPlatform& platform_;
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<SystemAudioLevelTap> systemTap_;
  std::shared_ptr<MicrophoneLevelReader> microphone_;
  TimerHandle timer_;
  // Touched only by the emit ticks on `queue_`.
  bool lastEmittedSilence_ = false;
};

}  // namespace glimpse

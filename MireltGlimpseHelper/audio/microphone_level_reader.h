#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_level_accumulator.h"
#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/audio.h"

namespace glimpse {

inline constexpr const char* microphoneQueueLabel = "mirelt.audio-level.microphone";
// Frames per buffer of the default input's tap.
inline constexpr std::uint32_t microphoneTapBufferSize = 1024;

// Feeds the microphone level: after making sure that the microphone may be used, reads either
// the chosen input device (by exact UID, through an input callback on the reader's own queue) or
// the default input (through a tap on the platform's audio thread).
class MicrophoneLevelReader : public std::enable_shared_from_this<MicrophoneLevelReader> {
 public:
  using Completion = std::function<void(Result<void>)>;

  // `platform` outlives the reader.
  MicrophoneLevelReader(AudioPlatform& platform, Dispatcher& dispatcher,
                        std::optional<std::string> deviceUID);
  // Stops what still runs.
  // Stops what still runs.
  ~MicrophoneLevelReader();
  MicrophoneLevelReader(const MicrophoneLevelReader&) = delete;
  MicrophoneLevelReader& operator=(const MicrophoneLevelReader&) = delete;

  // On the main queue. `completion` runs once: at once, or, when the user must be asked first,
  // on the main queue once the answer arrives (not at all if the reader is gone by then).
  void start(Completion completion);
  // Stops whichever path runs.
  void stop();

  AudioLevelAccumulator& accumulator() { return *accumulator_; }

 private:
  Result<void> startReading();
  Result<void> startDeviceReader(const std::string& uid);
  Result<void> startDefaultInput();

  AudioPlatform& platform_;
  std::shared_ptr<AudioLevelAccumulator> accumulator_;
  std::optional<std::string> deviceUID_;
  std::shared_ptr<Queue> mainQueue_;
  std::shared_ptr<Queue> queue_;
  AudioObjectID deviceID_ = 0;
  std::optional<AudioIOProcID> ioProcID_;
  bool engineRunning_ = false;
};

}  // namespace glimpse

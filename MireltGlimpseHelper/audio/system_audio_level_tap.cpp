/*
 * Builds the chain that measures system audio: a process tap, a private aggregate device around
 * it, an input callback on that device, then the device start. Every step passes its status
 * through check(), which on failure runs stop() and so releases the steps already taken. The
 * members holding the identifiers are the record of what exists, and stop() works from them alone.
 * Call stop() before starting again, since a new start overwrites those identifiers.
 */
#include "audio/system_audio_level_tap.h"

#include <algorithm>
#include <cctype>

#include "core/uuid.h"

namespace glimpse {

namespace {

std::string upperCaseUUID() {
  std::string uuid = makeUUID();
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return uuid;
}

}  // namespace

SystemAudioLevelTap::SystemAudioLevelTap(AudioPlatform& platform, std::shared_ptr<Queue> queue)
    : platform_(platform),
      accumulator_(std::make_shared<AudioLevelAccumulator>(systemAudioSilenceFloorDecibels)),
      queue_(std::move(queue)) {}

Result<void> SystemAudioLevelTap::startTap() {
  const SystemTapDescription tapDescription{.name = systemAudioTapName,
                                            .uuid = upperCaseUUID(),
                                            .stereo = true,
                                            .isPrivate = true,
                                            .muted = false};
  const AudioCreation<AudioObjectID> tap = platform_.createProcessTap(tapDescription);
  // The identifier is stored before check() runs, because the stop() inside check() releases only
  // what the members record.
  if (tap.status == audioNoError)
    tapID_ = tap.identifier;
  // Despite its name, `failed` holds the step's result and tests true on success, so this returns
  // when the step went wrong.
  if (auto failed = check(tap.status, "create the system audio tap"); !failed)
    return failed;

  // The device refers to the tap by the UUID given in the tap's description, not by its object
  // identifier.
  const AggregateDeviceDescription deviceDescription{
      .name = systemAudioTapName,
      .uid = systemAudioDeviceUIDPrefix + upperCaseUUID(),
      .isPrivate = true,
      .stacked = false,
      .tapAutoStart = true,
      .taps = {{.uid = tapDescription.uuid, .drift = true}}};
  const AudioCreation<AudioObjectID> device = platform_.createAggregateDevice(deviceDescription);
  if (device.status == audioNoError)
    aggregateDeviceID_ = device.identifier;
  if (auto failed = check(device.status, "create the audio level device"); !failed)
    return failed;

  const AudioCreation<AudioIOProcID> ioProc = platform_.createIOProc(
      aggregateDeviceID_, queue_,
      [accumulator = accumulator_](AudioBufferList buffers) { accumulator->add(buffers); });
  if (ioProc.status == audioNoError)
    ioProcID_ = ioProc.identifier;
  if (auto failed = check(ioProc.status, "attach the audio level reader"); !failed)
    return failed;

  return check(platform_.startDevice(aggregateDeviceID_, *ioProcID_),
               "start the audio level reader");
}

Result<void> SystemAudioLevelTap::check(AudioStatus status, const std::string& action) {
  if (status == audioNoError)
    return {};
  stop();
  return GlimpseFailure{"system_audio_unavailable",
                        "Could not " + action + " (OSStatus " + std::to_string(status) + ")."};
}

// Tears down in reverse order of building and clears each identifier, so a second call finds
// nothing to release.
void SystemAudioLevelTap::stop() {
  if (aggregateDeviceID_ != 0 && ioProcID_) {
    platform_.stopDevice(aggregateDeviceID_, *ioProcID_);
    platform_.destroyIOProc(aggregateDeviceID_, *ioProcID_);
  }
  ioProcID_.reset();
  if (aggregateDeviceID_ != 0) {
    platform_.destroyAggregateDevice(aggregateDeviceID_);
    aggregateDeviceID_ = 0;
  }
  if (platform_.supportsSystemAudioTap() && tapID_ != 0)
    platform_.destroyProcessTap(tapID_);
  tapID_ = 0;
}

}  // namespace glimpse

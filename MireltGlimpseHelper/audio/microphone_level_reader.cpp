/*
 * Opens a microphone and feeds its samples to the accumulator that the level meter drains. start
 * settles permission first, then startReading takes one of two paths: a callback on the device
 * with the given UID, or a tap on the default input. Both callbacks share ownership of the
 * accumulator and do not refer to the reader, so they do not depend on its lifetime. A path is
 * recorded only once it runs, and stop uses that record to choose what to undo.
 */
#include "audio/microphone_level_reader.h"

#include "audio/audio_input_devices.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

GlimpseFailure microphoneDenied() {
  return {"microphone_denied", "Microphone access is off for Mirelt."};
}

GlimpseFailure microphoneUnavailable(std::string message) {
  return {"microphone_unavailable", std::move(message)};
}

// The action is a verb phrase that fits before "the chosen microphone", such as "attach to" or
// "start".
GlimpseFailure microphoneStatusFailure(const std::string& action, AudioStatus status) {
  return microphoneUnavailable("Could not " + action + " the chosen microphone (OSStatus " +
                               std::to_string(status) + ").");
}

}  // namespace

MicrophoneLevelReader::MicrophoneLevelReader(AudioPlatform& platform, Dispatcher& dispatcher,
                                             std::optional<std::string> deviceUID)
    : platform_(platform),
      accumulator_(std::make_shared<AudioLevelAccumulator>(microphoneSilenceFloorDecibels)),
      deviceUID_(std::move(deviceUID)),
      mainQueue_(dispatcher.mainQueue()),
      queue_(dispatcher.makeSerialQueueWithLabel(microphoneQueueLabel)) {}

MicrophoneLevelReader::~MicrophoneLevelReader() {
  // Skipped when nothing runs, since stop would otherwise fall through to the default input path
  // and remove a tap that was not installed.
  if (ioProcID_ || engineRunning_)
    stop();
}

void MicrophoneLevelReader::start(Completion completion) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  switch (platform_.microphoneAuthorization()) {
    case MicrophoneAuthorization::authorized:
      completion(startReading());
      return;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
      completion(microphoneDenied());
      return;
    case MicrophoneAuthorization::notDetermined:
      // A shared_ptr must own the reader by now, because weak_from_this gives an empty pointer
      // otherwise and the answer would find no reader.
      platform_.requestMicrophoneAccess(
          mainQueue_, bindWeak(weak_from_this(), [completion = std::move(completion)](
                                                     MicrophoneLevelReader& reader, bool granted) {
            completion(granted ? reader.startReading() : Result<void>(microphoneDenied()));
          }));
      return;
  }
}

Result<void> MicrophoneLevelReader::startReading() {
  // A chosen device that is missing is reported as a failure; there is no fallback to the default
  // input.
  return deviceUID_ ? startDeviceReader(*deviceUID_) : startDefaultInput();
}

Result<void> MicrophoneLevelReader::startDeviceReader(const std::string& uid) {
  for (const AudioObjectID device : platform_.audioDeviceIDs()) {
    if (!hasInputStreams(platform_, device))
      continue;
    // An unreadable UID is an empty optional, which is unequal to any string, so that device is
    // passed over.
    if (platform_.readAudioString(device, AudioStringProperty::deviceUID) != uid)
      continue;

    const AudioCreation<AudioIOProcID> ioProc = platform_.createIOProc(
        device, queue_,
        [accumulator = accumulator_](AudioBufferList buffers) { accumulator->add(buffers); });
    // An identifier of 0 counts as a failure even when the status reports no error.
    if (ioProc.status != audioNoError || ioProc.identifier == 0) {
      return microphoneStatusFailure("attach to", ioProc.status);
    }
    if (const AudioStatus status = platform_.startDevice(device, ioProc.identifier);
        status != audioNoError) {
      // The callback is attached but not yet recorded, so stop would not find it and it has to be
      // removed here.
      platform_.destroyIOProc(device, ioProc.identifier);
      return microphoneStatusFailure("start", status);
    }
    deviceID_ = device;
    ioProcID_ = ioProc.identifier;
    return {};
  }
  return microphoneUnavailable("The chosen microphone is not connected.");
}

Result<void> MicrophoneLevelReader::startDefaultInput() {
  const AudioStreamFormat format = platform_.defaultInputFormat();
  // Checked before the format is used for the tap. The negated comparison rejects a NaN rate as
  // well as zero and negative ones.
  if (format.channelCount == 0 || !(format.sampleRate > 0)) {
    return microphoneUnavailable("No microphone is available.");
  }
  platform_.installInputTap(
      microphoneTapBufferSize, format,
      [accumulator = accumulator_](const PCMBuffer& buffer) { accumulator->add(buffer); });
  if (std::optional<std::string> error = platform_.startEngine()) {
    // The tap went in before the engine was started, and engineRunning_ is still false, so the
    // destructor would not remove it.
    platform_.removeInputTap();
    return microphoneUnavailable(std::move(*error));
  }
  engineRunning_ = true;
  return {};
}

void MicrophoneLevelReader::stop() {
  // The device path stops the device before destroying its callback. Clearing both IDs keeps the
  // destructor from doing this a second time.
  if (deviceID_ != 0 && ioProcID_) {
    platform_.stopDevice(deviceID_, *ioProcID_);
    platform_.destroyIOProc(deviceID_, *ioProcID_);
    deviceID_ = 0;
    ioProcID_.reset();
    return;
  }
  // The default input path, taken whenever no device callback is recorded.
  platform_.removeInputTap();
  platform_.stopEngine();
  engineRunning_ = false;
}

}  // namespace glimpse

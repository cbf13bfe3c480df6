/*
 * Plays an audio system from scripted fields and logs the state-changing calls in order. A call is
 * logged before its scripted failure is checked, so failed attempts appear too. Successful
 * creations raise the live counts and destruction lowers them, which lets a test find leaked
 * objects. Sample delivery reaches device callbacks through their queues, but the input tap
 * directly on the caller's thread.
 */
#include "platform/sim/sim_audio.h"

#include <memory>

namespace glimpse {

namespace {

std::string describe(const char* call, std::uint64_t first, std::uint64_t second) {
  return std::string(call) + " " + std::to_string(first) + " " + std::to_string(second);
}

}  // namespace

// The pointer leads into `devices`, so it holds only until that vector changes. An unknown
// identifier gives null, which the queries turn into an empty answer.
const SimAudio::Device* SimAudio::find(AudioObjectID device) const {
  for (const Device& candidate : devices) {
    if (candidate.id == device)
      return &candidate;
  }
  return nullptr;
}

std::vector<AudioObjectID> SimAudio::audioDeviceIDs() {
  std::vector<AudioObjectID> identifiers;
  for (const Device& device : devices)
    identifiers.push_back(device.id);
  return identifiers;
}

std::optional<std::uint32_t> SimAudio::inputStreamCount(AudioObjectID device) {
  const Device* found = find(device);
  return found ? found->inputStreams : std::nullopt;
}

std::optional<std::string> SimAudio::readAudioString(AudioObjectID device,
                                                     AudioStringProperty property) {
  const Device* found = find(device);
  if (found == nullptr)
    return std::nullopt;
  // Any property other than the UID is answered with the name.
  return property == AudioStringProperty::deviceUID ? found->uid : found->name;
}

std::optional<std::uint32_t> SimAudio::transportType(AudioObjectID device) {
  const Device* found = find(device);
  return found ? found->transport : std::nullopt;
}

AudioCreation<AudioObjectID> SimAudio::createProcessTap(const SystemTapDescription& description) {
  calls.push_back("createProcessTap");
  tapDescriptions.push_back(description);
  // A scripted failure returns before the count and the next identifier change, so the first tap
  // that succeeds is still 100.
  if (createProcessTapStatus != audioNoError)
    return {.status = createProcessTapStatus};
  ++taps_;
  return {.identifier = nextTapID_++};
}

AudioStatus SimAudio::destroyProcessTap(AudioObjectID tap) {
  calls.push_back("destroyProcessTap " + std::to_string(tap));
  // The identifier is only logged, not looked up, so the count stays right only when each destroy
  // matches one successful create.
  --taps_;
  return audioNoError;
}

AudioCreation<AudioObjectID> SimAudio::createAggregateDevice(
    const AggregateDeviceDescription& description) {
  calls.push_back("createAggregateDevice");
  aggregateDescriptions.push_back(description);
  if (createAggregateDeviceStatus != audioNoError)
    return {.status = createAggregateDeviceStatus};
  ++aggregates_;
  return {.identifier = nextAggregateDeviceID_++};
}

AudioStatus SimAudio::destroyAggregateDevice(AudioObjectID device) {
  calls.push_back("destroyAggregateDevice " + std::to_string(device));
  --aggregates_;
  return audioNoError;
}

AudioCreation<AudioIOProcID> SimAudio::createIOProc(AudioObjectID device,
                                                    std::shared_ptr<Queue> queue,
                                                    AudioInputCallback callback) {
  calls.push_back("createIOProc " + std::to_string(device));
  if (createIOProcStatus != audioNoError)
    return {.status = createIOProcStatus};
  // Models a creation that reports no failure status yet sets no identifier. No callback is
  // stored, so the live count stays the same.
  if (ioProcYieldsNoIdentifier)
    return {};
  const AudioIOProcID identifier = nextIOProcID_++;
  ioProcs_[identifier] = {.device = device, .queue = std::move(queue), .callback = callback};
  return {.identifier = identifier};
}

AudioStatus SimAudio::destroyIOProc(AudioObjectID device, AudioIOProcID ioProc) {
  calls.push_back(describe("destroyIOProc", device, ioProc));
  // Blocks that `deliver` has already queued hold their own copy of the callback and still run
  // after this.
  ioProcs_.erase(ioProc);
  return audioNoError;
}

AudioStatus SimAudio::startDevice(AudioObjectID device, AudioIOProcID ioProc) {
  calls.push_back(describe("startDevice", device, ioProc));
  if (startDeviceStatus != audioNoError)
    return startDeviceStatus;
  // `at` throws for an identifier that was never created or is already destroyed, so a wrong start
  // order shows up at once. Stopping, in contrast, accepts an unknown identifier.
  ioProcs_.at(ioProc).running = true;
  return audioNoError;
}

AudioStatus SimAudio::stopDevice(AudioObjectID device, AudioIOProcID ioProc) {
  calls.push_back(describe("stopDevice", device, ioProc));
  if (const auto found = ioProcs_.find(ioProc); found != ioProcs_.end()) {
    found->second.running = false;
  }
  return audioNoError;
}

void SimAudio::requestMicrophoneAccess(std::shared_ptr<Queue> queue,
                                       std::function<void(bool granted)> answer) {
  calls.push_back("requestMicrophoneAccess");
  // Only one request is held; a second one replaces an unanswered first, whose answer is then
  // never called.
  requestQueue_ = std::move(queue);
  pendingRequest_ = std::move(answer);
}

void SimAudio::answerMicrophoneRequest(bool granted) {
  if (!pendingRequest_)
    return;
  requestQueue_->async([answer = std::move(pendingRequest_), granted] { answer(granted); });
  // A moved-from function is left in an unspecified state, so it is cleared explicitly. A second
  // answer without a new request then does nothing.
  pendingRequest_ = nullptr;
}

void SimAudio::installInputTap(std::uint32_t bufferSize, AudioStreamFormat format,
                               PCMBufferCallback callback) {
  calls.push_back("installInputTap");
  installedTapBufferSize = bufferSize;
  installedTapFormat = format;
  // A new tap replaces the installed one.
  inputTap_ = std::move(callback);
}

void SimAudio::removeInputTap() {
  calls.push_back("removeInputTap");
  inputTap_ = nullptr;
}

std::optional<std::string> SimAudio::startEngine() {
  calls.push_back("startEngine");
  // A scripted error leaves the running flag as it was.
  if (engineStartError)
    return engineStartError;
  engineRunning_ = true;
  return std::nullopt;
}

void SimAudio::stopEngine() {
  calls.push_back("stopEngine");
  engineRunning_ = false;
}

void SimAudio::deliver(AudioObjectID device, const std::vector<std::vector<float>>& buffers) {
  // The queued blocks may run after the caller's vectors are gone, so they share one copy that
  // lives until the last block is done.
  const auto samples = std::make_shared<const std::vector<std::vector<float>>>(buffers);
  for (const auto& [identifier, ioProc] : ioProcs_) {
    // Running is checked when the samples are queued, not when the block runs, so a later stop
    // does not hold back calls already queued.
    if (ioProc.device != device || !ioProc.running)
      continue;
    ioProc.queue->async([samples, callback = ioProc.callback] {
      // The list is built inside the block and points into the shared copy, so the callback may
      // use it only during the call. A buffer of 3 floats gets a byte size of 12.
      std::vector<AudioBuffer> list;
      for (const auto& buffer : *samples) {
        list.push_back({.data = buffer.data(),
                        .byteSize = static_cast<std::uint32_t>(buffer.size() * sizeof(float))});
      }
      callback(list);
    });
  }
}

void SimAudio::deliverToInputTap(const std::vector<std::vector<float>>& channels) {
  if (!inputTap_)
    return;
  // The pointer array lives only for this call, so the tap must copy whatever it wants to keep.
  std::vector<const float*> pointers;
  for (const auto& channel : channels)
    pointers.push_back(channel.data());
  // The first channel sets the frame length for all of them, so the others must hold at least as
  // many samples. Two channels of 480 samples give a frame length of 480, and no channels give 0.
  inputTap_({.channels = pointers.data(),
             .channelCount = static_cast<std::uint32_t>(channels.size()),
             .frameLength = channels.empty() ? 0 : static_cast<std::uint32_t>(channels[0].size())});
}

}  // namespace glimpse

/*
 * Runs a metering session: start brings up the system tap, then the microphone, and a repeating
 * timer on the meter's own queue drains both accumulators and hands the louder level to the
 * emitter. A failure along the way goes to the completion and the timer is not started. Callbacks
 * hold the meter weakly, so a shared_ptr must own it before start is called.
 */
#include "audio/audio_level_meter.h"

#include <algorithm>
#include <cmath>

#include "core/trace.h"
#include "dispatch/bind.h"

namespace glimpse {

AudioLevelMeter::AudioLevelMeter(NDJSONEmitter& emitter, Dispatcher& dispatcher, Options options)
    : emitter_(emitter),
      sources_(std::move(options.sources)),
      inputDeviceUID_(std::move(options.inputDeviceUID)),
      dispatcher_(dispatcher),
      platform_(options.audio),
      queue_(dispatcher.makeSerialQueueWithLabel(audioLevelQueueLabel)) {}

void AudioLevelMeter::start(Completion completion) {
  GLIMPSE_ASSERT_ON_QUEUE(*dispatcher_.mainQueue());
  if (sources_.contains(AudioLevelSource::system)) {
    systemTap_ = std::make_unique<SystemAudioLevelTap>(platform_, queue_);
    if (!platform_.supportsSystemAudioTap()) {
      completion(GlimpseFailure{"system_audio_unsupported",
                                "System audio levels need macOS 14.2 or later."});
      return;
    }
    // The tap keeps running if the microphone fails afterwards; stop is what ends it.
    if (Result<void> started = systemTap_->startTap(); !started) {
      completion(std::move(started));
      return;
    }
  }
  startMicrophone(std::move(completion));
}

void AudioLevelMeter::startMicrophone(Completion completion) {
  // One ending for both paths, run at once without a microphone or when the reader reports. The
  // completion comes last, after the timer and "ready"; on failure it is the only step.
  auto startEmittingAndReport =
      bindWeak(weak_from_this(),
               [completion = std::move(completion)](AudioLevelMeter& meter, Result<void> started) {
                 if (started) {
                   trace("audio-level", "metering");
                   meter.startEmitting();
                   meter.emitter_.emitReady();
                 }
                 completion(std::move(started));
               });
  if (!sources_.contains(AudioLevelSource::microphone)) {
    startEmittingAndReport(Result<void>{});
    return;
  }
  microphone_ = std::make_shared<MicrophoneLevelReader>(platform_, dispatcher_, inputDeviceUID_);
  microphone_->start(startEmittingAndReport);
}

void AudioLevelMeter::startEmitting() {
  timer_ = queue_->every(levelEmitInterval, levelEmitInterval,
                         bindWeak(weak_from_this(), &AudioLevelMeter::emitTick));
}

void AudioLevelMeter::emitTick() {
  float level = 0;
  // Both sources are drained on each tick, even when one is already louder, so old samples do not
  // carry over.
  if (systemTap_)
    level = std::max(level, systemTap_->accumulator().drainLevel());
  if (microphone_)
    level = std::max(level, microphone_->accumulator().drainLevel());
  // Compares the unrounded level: 0.0004 is written as 0 but still counts as sound and clears the
  // flag.
  if (level == 0) {
    if (lastEmittedSilence_)
      return;
    lastEmittedSilence_ = true;
  } else {
    lastEmittedSilence_ = false;
  }
  emitter_.emitAudioLevel(level);
}

void AudioLevelMeter::stop() {
  timer_.cancel();
  if (systemTap_)
    systemTap_->stop();
  if (microphone_)
    microphone_->stop();
}

}  // namespace glimpse

#include "modes/audio_level_mode.h"

#include "audio/audio_level_meter.h"
#include "core/lifecycle.h"

namespace glimpse {

Result<void> runAudioLevelMode(const AudioLevelMode& options, ModeContext& context) {
  const auto meter = context.keep(
      std::make_shared<AudioLevelMeter>(context.emitter, context.dispatcher,
                                        AudioLevelMeter::Options{
                                            .audio = context.area(context.platform.audio),
                                            .sources = options.sources,
                                            .inputDeviceUID = options.inputDeviceUID,
                                        }));
  context.startParentProcessMonitor();
  context.installTerminationSource([meter] {
    meter->stop();
    exitProcess(0);
  });
  // The meter's start may wait for the user's microphone answer, so its failure ends the
  // process from the completion rather than through this function's result.
  meter->start([&emitter = context.emitter](Result<void> started) {
    if (!started)
      exitProcess(reportStartupFailure(emitter, started.failure()));
  });
  context.waitInMainLoop();
  return {};
}

}  // namespace glimpse

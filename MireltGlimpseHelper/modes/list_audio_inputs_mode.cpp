#include "modes/list_audio_inputs_mode.h"

#include "audio/audio_input_devices.h"

namespace glimpse {

Result<void> runListAudioInputsMode(const ListAudioInputsMode&, ModeContext& context) {
  context.emitter.emitAudioInputs(listAudioInputDevices(*context.platform.audio));
  return {};
}

}  // namespace glimpse

#pragma once

#include "core/options.h"
#include "core/result.h"
#include "modes/mode_context.h"

namespace glimpse {

// --list-audio-inputs: writes one "audio-inputs" event and returns. Never fails.
Result<void> runListAudioInputsMode(const ListAudioInputsMode& options, ModeContext& context);

}  // namespace glimpse

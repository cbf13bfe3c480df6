#pragma once

#include <memory>

#include "platform/desktop_areas.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// KWin's areas; its casts read their frames through `openPipeWire`.
std::unique_ptr<KWinDesktop> makeKWinDesktop(PipeWireOpener openPipeWire);

}  // namespace glimpse

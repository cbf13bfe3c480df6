#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/kwin/kwin_windows.h"
#include "platform/portal/pipewire_frames.h"

namespace glimpse {

// Capture through KWin's casts of one window (zkde_screencast_unstable_v1.stream_window): KWin
// renders the window alone into a PipeWire stream, so a covered window is read whole. The
// windows are KWin's `list`, their numbers plasmaWindowNumbers; one-shot images are the first
// frame of a cast. Frames are read through `openPipeWire` from the session's PipeWire daemon.
std::shared_ptr<CapturePlatform> makeKWinCapture(std::shared_ptr<PlasmaWindowList> list,
                                                 PipeWireOpener openPipeWire);

}  // namespace glimpse

#pragma once

#include <memory>

#include "platform/capture.h"

namespace glimpse {

// Capture of a window's rectangle of the screen through wlroots' screen copy: windows and
// panels above the window show in the copy. Windows are sway's views. Lookups and screenshots
// run on the capture's worker, each stream on a worker of its own.
std::shared_ptr<CapturePlatform> makeScreencopyCapture();

// The windows sway shows as capture targets, looked up on the capture's worker; a failure when
// its IPC does not answer.
void swayShareableContent(std::shared_ptr<Queue> queue,
                          CapturePlatform::ContentCompletion completion);

}  // namespace glimpse

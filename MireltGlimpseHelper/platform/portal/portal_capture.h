#pragma once

#include <functional>
#include <memory>

#include "platform/capture.h"
#include "platform/permissions.h"
#include "platform/portal/pipewire_frames.h"
#include "platform/portal/restore_token_store.h"
#include "platform/portal/screencast_portal.h"

namespace glimpse {

// What the portal capture is built from: a new portal session for each cast, replying on the
// given queue; the token store; the PipeWire consumer; and where the windows it may be asked
// for come from (the portal lists none of its own). `openPortal` answers null when the session
// bus cannot be reached.
struct PortalCaptureSources {
  std::function<std::unique_ptr<ScreenCastPortal>(std::shared_ptr<Queue> queue)> openPortal;
  std::shared_ptr<RestoreTokenStore> tokens;
  PipeWireOpener openPipeWire;
  std::function<void(std::shared_ptr<Queue>, CapturePlatform::ContentCompletion)> windows;
};

// Capture through the screen-cast portal: every stream is a cast of the window the user picked
// in the portal's dialog (or that the stored restore token restores), whichever listed window
// was named; one-shot images are the first frame of a stream.
std::shared_ptr<CapturePlatform> makePortalCapture(PortalCaptureSources sources);

// Screen recording through the portal: granted while a restore token is held; a request is the
// portal's dialog, run on a queue of its own and waited for (each of its steps has a deadline).
class PortalScreenRecordingPermission {
 public:
  explicit PortalScreenRecordingPermission(PortalCaptureSources sources)
      : sources_(std::move(sources)) {}
  bool isGranted() const { return sources_.tokens->load().has_value(); }
  bool request();

 private:
  PortalCaptureSources sources_;
};

}  // namespace glimpse

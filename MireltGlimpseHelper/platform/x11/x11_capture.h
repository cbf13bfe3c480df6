#pragma once

#include <memory>

#include "dispatch/queue.h"
#include "image/image.h"
#include "platform/capture.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// Window capture on X11: the shareable windows are the window manager's clients and the root's
// children; a window is read through Composite (with MIT-SHM where available) and scaled to the
// configured size; a stream paces its reads at the configured rate and tells changed frames from
// idle ones with Damage. A window's frame is in the host's points, at the scale that `settings`
// publish; images are in pixels. Lookups and screenshots run on a worker queue made from
// `dispatcher`, each stream's reads on a worker of its own. The dispatcher outlives the capture.
std::shared_ptr<CapturePlatform> makeX11Capture(std::shared_ptr<X11Connection> connection,
                                                std::shared_ptr<X11Settings> settings,
                                                Dispatcher& dispatcher);

}  // namespace glimpse

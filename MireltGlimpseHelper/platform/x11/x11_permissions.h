#pragma once

#include <memory>

#include "platform/permissions.h"
#include "platform/x11/x11_connection.h"

namespace glimpse {

// Permissions on X11, where a client may do whatever the server offers: screen recording is
// granted when a window image can be read (Composite's window pixmaps, or GetImage), input
// monitoring when XInput 2 is there, accessibility when XTEST is. Nothing can prompt, so a
// request is a fresh check; a server that went away denies everything.
std::shared_ptr<PermissionsPlatform> makeX11Permissions(std::shared_ptr<X11Connection> connection);

}  // namespace glimpse

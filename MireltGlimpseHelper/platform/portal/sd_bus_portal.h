#pragma once

#include <memory>

#include "dispatch/queue.h"
#include "platform/portal/screencast_portal.h"

namespace glimpse {

// Whether the session bus has a screen-cast portal: the portal service is running or can be
// started, asked within `timeout`.
bool sessionBusOffersScreenCast(std::chrono::milliseconds timeout);

// The screen-cast portal on the session bus through sd-bus; replies run on `queue`, which
// processes the bus while a call is pending. Null when the session bus cannot be reached.
std::unique_ptr<ScreenCastPortal> openSessionBusScreenCast(std::shared_ptr<Queue> queue);

}  // namespace glimpse

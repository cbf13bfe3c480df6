#pragma once

#include <xcb/xcb.h>

#include <string>
#include <string_view>

namespace glimpse {

// An X error in words: "BadWindow (error 3) on GetGeometry (request 14.0), value 0x400001". Core
// errors and requests are named; a request of an extension the helper uses is named after the
// extension when `connection` is given.
std::string describeXError(xcb_connection_t* connection, const xcb_generic_error_t& error);

// Traces `error`, when there is one, as the cause of `what` failing, and frees it.
void traceXError(xcb_connection_t* connection, xcb_generic_error_t* error, std::string_view what);

}  // namespace glimpse

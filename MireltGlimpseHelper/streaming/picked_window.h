#pragma once

#include <cstdint>

#include "platform/capture.h"
#include "platform/windows.h"

namespace glimpse {

// The window number that stands for "the window the user picks in the sharing dialog". It is
// offered only where the platform lists no windows, so no listed number can equal it.
inline constexpr std::uint32_t kPickedWindowID = 4294967295;

// Whether the picked window stands in for the window list: the platform lists no windows, and
// its captures show the window the user picks in the sharing dialog.
inline bool offersPickedWindow(const WindowsPlatform& windows, const CapturePlatform& capture) {
  return !windows.supportsWindowList() && capture.capturesPickedWindow();
}

// Whether `windowID` names the picked window on this platform.
inline bool isPickedWindow(std::uint32_t windowID, const WindowsPlatform& windows,
                           const CapturePlatform& capture) {
  return windowID == kPickedWindowID && offersPickedWindow(windows, capture);
}

}  // namespace glimpse

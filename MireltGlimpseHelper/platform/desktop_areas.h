#pragma once

#include "dispatch/queue.h"
#include "platform/platform.h"

namespace glimpse {

// Fills the X11 areas of `platform` (permissions, windows, workspace, capture, events, panels)
// and its backend name: connected to the X server in DISPLAY when `display` is set and it can be
// opened, else the headless areas, which answer that nothing is available.
void addX11Areas(Dispatcher& dispatcher, bool display, Platform& platform);

// The areas that need no server: the application policy and the desktop-entry registry.
void addLocalAreas(Platform& platform);

// The names under which the desktop modules export their entry points (C linkage, so that the
// loader finds them by name).
inline constexpr char kX11AreasEntry[] = "glimpse_add_x11_areas";
inline constexpr char kPulseAudioEntry[] = "glimpse_make_pulse_audio";
using X11AreasEntry = void (*)(Dispatcher* dispatcher, bool display, Platform* platform);
using PulseAudioEntry = void (*)(std::shared_ptr<AudioPlatform>* audio);

}  // namespace glimpse

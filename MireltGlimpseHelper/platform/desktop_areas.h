#pragma once

#include <memory>

#include "dispatch/queue.h"
#include "platform/platform.h"

namespace glimpse {

// Whether the session names a Wayland compositor: WAYLAND_DISPLAY is set, or the session type
// is "wayland".
bool waylandSessionNamed();

// The Wayland panels, drawn with cairo and pango: layer-shell surfaces when the compositor
// offers them (`layerShell`), else panels that never reach the screen.
std::shared_ptr<PanelsPlatform> makeWaylandPanels(bool layerShell);
using WaylandPanelsSource = std::shared_ptr<PanelsPlatform> (*)(bool layerShell);

// Fills the Wayland areas of `platform` (permissions, windows, workspace, capture, events; panels
// when `needs` asks for them) and its backend name when the compositor in WAYLAND_DISPLAY answers
// in time; false, leaving them unset, when none does.
bool addWaylandAreas(Platform& platform, PlatformNeeds needs);

class X11Connection;
class X11Settings;

// The X11 panels on `connection`, drawn with cairo and pango; `settings` gives the desktop's
// appearance.
std::shared_ptr<PanelsPlatform> makeX11Panels(const std::shared_ptr<X11Connection>& connection,
                                              const std::shared_ptr<X11Settings>& settings);
using X11PanelsSource = std::shared_ptr<PanelsPlatform> (*)(
    const std::shared_ptr<X11Connection>& connection, const std::shared_ptr<X11Settings>& settings);

// Fills the X11 areas of `platform` that `needs` asks for (permissions always; windows,
// workspace, capture and events; panels from `panels`) and its backend name: connected to the X
// server in DISPLAY when it can be opened, else the headless areas, which answer that nothing is
// available.
void addX11Areas(Dispatcher& dispatcher, Platform& platform, PlatformNeeds needs,
                 X11PanelsSource panels);

// Where makeLinuxPlatform takes the areas that need a server from: linked into this process, or
// loaded from the helper's desktop modules.
struct DesktopAreaSources {
  bool (*wayland)(Platform& platform, PlatformNeeds needs);
  void (*x11)(Dispatcher& dispatcher, Platform& platform, PlatformNeeds needs);
  std::shared_ptr<AudioPlatform> (*audio)();
};

// The platform for `needs`, as makeLinuxPlatform describes it: the areas that need no server
// (the application policy and the desktop-entry registry); when the mode needs the display, the
// Wayland areas if the session names a compositor that answers, else the X11 areas that the mode
// needs; else the headless areas; the audio area only when the mode needs the sound server.
Platform assembleLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs,
                               const DesktopAreaSources& sources);

// The names under which the desktop modules export their entry points (C linkage, so that the
// loader finds them by name).
inline constexpr char kWaylandAreasEntry[] = "glimpse_add_wayland_areas";
inline constexpr char kX11AreasEntry[] = "glimpse_add_x11_areas";
inline constexpr char kWaylandPanelsEntry[] = "glimpse_make_wayland_panels";
inline constexpr char kX11PanelsEntry[] = "glimpse_make_x11_panels";
inline constexpr char kPulseAudioEntry[] = "glimpse_make_pulse_audio";
using WaylandAreasEntry = bool (*)(Platform* platform, const PlatformNeeds* needs,
                                   WaylandPanelsSource panels);
using WaylandPanelsEntry = void (*)(bool layerShell, std::shared_ptr<PanelsPlatform>* panels);
using X11AreasEntry = void (*)(Dispatcher* dispatcher, Platform* platform,
                               const PlatformNeeds* needs, X11PanelsSource panels);
using X11PanelsEntry = void (*)(const std::shared_ptr<X11Connection>* connection,
                                const std::shared_ptr<X11Settings>* settings,
                                std::shared_ptr<PanelsPlatform>* panels);
using PulseAudioEntry = void (*)(std::shared_ptr<AudioPlatform>* audio);

}  // namespace glimpse

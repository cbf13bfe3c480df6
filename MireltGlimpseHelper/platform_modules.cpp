// The helper's own makeLinuxPlatform: the Wayland, KWin, Wayland panels, X11, X11 permissions,
// X11 panels, GNOME Shell, GNOME Shell panels and PulseAudio areas live in modules beside the
// executable that are loaded here, once the arguments have been checked and only as the session
// and the mode need them, so that a refused command line never maps libwayland, XCB, cairo or
// libpulse and their dependencies, a mode without panels never maps cairo or pango (nor, on X11,
// libsystemd), and a permission check maps no more of X11 than its check.
#include "platform/common/module_loader.h"
#include "platform/desktop_areas.h"

namespace glimpse {

namespace {

// What the entry point `entry` of the module `name` makes from `arguments`: it hands the result
// back through its last parameter; `binding` says how the module is loaded (module_loader.h).
template <typename Made, typename Entry, typename... Arguments>
Result<Made> makeInModule(const char* name, const char* entry, ModuleBinding binding,
                          Arguments... arguments) {
  const Result<void*> symbol = moduleEntry(name, entry, binding);
  if (!symbol)
    return symbol.failure();
  Made made;
  reinterpret_cast<Entry> (*symbol)(arguments..., &made);
  return made;
}

Result<std::shared_ptr<PanelsPlatform>> loadWaylandPanels(bool layerShell) {
  return makeInModule<std::shared_ptr<PanelsPlatform>, WaylandPanelsEntry>(
      "libmirelt-glimpse-wayland-panels.so", kWaylandPanelsEntry, {}, layerShell);
}

Result<std::shared_ptr<PanelsPlatform>> loadGnomeShellPanels() {
  return makeInModule<std::shared_ptr<PanelsPlatform>, GnomeShellPanelsEntry>(
      "libmirelt-glimpse-gnome-panels.so", kGnomeShellPanelsEntry, {});
}

Result<std::shared_ptr<PanelsPlatform>> loadX11Panels(
    const std::shared_ptr<X11Connection>& connection,
    const std::shared_ptr<X11Settings>& settings) {
  return makeInModule<std::shared_ptr<PanelsPlatform>, X11PanelsEntry>(
      "libmirelt-glimpse-x11-panels.so", kX11PanelsEntry, {}, &connection, &settings);
}

}  // namespace

Result<Platform> makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland =
           [] {
             return makeInModule<std::unique_ptr<WaylandDesktop>, WaylandDesktopEntry>(
                 "libmirelt-glimpse-wayland.so", kWaylandDesktopEntry, {}, loadWaylandPanels);
           },
       .x11 =
           [](Dispatcher& dispatcher) {
             return makeInModule<std::unique_ptr<X11Desktop>, X11DesktopEntry>(
                 "libmirelt-glimpse-x11.so", kX11DesktopEntry, {.shared = true}, &dispatcher,
                 loadX11Panels);
           },
       .x11Permissions =
           [] {
             return makeInModule<std::shared_ptr<PermissionsPlatform>, X11PermissionsEntry>(
                 "libmirelt-glimpse-x11-permissions.so", kX11PermissionsEntry, {});
           },
       .kwin =
           [] {
             return makeInModule<std::unique_ptr<KWinDesktop>, KWinDesktopEntry>(
                 "libmirelt-glimpse-kwin.so", kKWinDesktopEntry, {});
           },
       .audio =
           [] {
             return makeInModule<std::shared_ptr<AudioPlatform>, PulseAudioEntry>(
                 "libmirelt-glimpse-pulse.so", kPulseAudioEntry, {.library = "libpulse.so.0"});
           },
       .gnomeShell =
           [] {
             return makeInModule<std::unique_ptr<GnomeShellDesktop>, GnomeShellEntry>(
                 "libmirelt-glimpse-gnome.so", kGnomeShellEntry, {}, loadGnomeShellPanels);
           }});
}

}  // namespace glimpse

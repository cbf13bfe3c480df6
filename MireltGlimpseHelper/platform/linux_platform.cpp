/*
 * Builds the platform from backends that are called directly: it fills a table with one factory
 * per area and hands it to assembleLinuxPlatform, which picks among them by session and needs.
 * Filling the table connects to nothing; a server is reached only when an entry is called.
 */
#include "platform/desktop_areas.h"
#include "platform/gnome/gnome_shell_panels.h"
#include "platform/gnome/gnome_shell_platform.h"
#include "platform/kwin/kwin_desktop.h"
#include "platform/platform.h"
#include "platform/portal/pipewire/pipewire_consumer.h"
#include "platform/pulse/pulse_audio_platform.h"
#include "platform/wayland/wayland_platform.h"

namespace glimpse {

Result<Platform> makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  // Each lambda spells out its Result return type, so the pointer that a factory returns becomes
  // the success value the table expects.
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland = []() -> Result<std::unique_ptr<WaylandDesktop>> {
         return openWaylandDesktop(openPipeWireFrames,
                                   [](bool layerShell) -> Result<std::shared_ptr<PanelsPlatform>> {
                                     // Panels are made through a callback because `layerShell` is
                                     // known only once the compositor's offers have been read.
                                     return makeWaylandPanels(layerShell);
                                   });
       },
       .x11 = [](Dispatcher& dispatcher) -> Result<std::unique_ptr<X11Desktop>> {
         return openX11Desktop(dispatcher,
                               [](const std::shared_ptr<X11Connection>& connection,
                                  const std::shared_ptr<X11Settings>& settings)
                                   -> Result<std::shared_ptr<PanelsPlatform>> {
                                 // The panels draw with the connection and settings that the X11
                                 // desktop passes in, so they cannot be made before it.
                                 return makeX11Panels(connection, settings);
                               });
       },
       .x11Permissions = []() -> Result<std::shared_ptr<PermissionsPlatform>> {
         return openX11Permissions();
       },
       .kwin = []() -> Result<std::unique_ptr<KWinDesktop>> {
         return makeKWinDesktop(openPipeWireFrames);
       },
       .audio = []() -> Result<std::shared_ptr<AudioPlatform>> { return makePulseAudioPlatform(); },
       .gnomeShell = []() -> Result<std::unique_ptr<GnomeShellDesktop>> {
         return openGnomeShellDesktop(
             []() -> Result<std::shared_ptr<PanelsPlatform>> { return makeGnomeShellPanels(); });
       }});
}

}  // namespace glimpse

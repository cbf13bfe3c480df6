#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "dispatch/queue.h"
#include "platform/platform.h"

namespace glimpse {

// The seam areas that the backend table (backend_table.cpp) fills from the display servers. Each
// server's areas are made by its desktop, which the table opens once, when a probe first asks it.

// The Wayland panels, drawn with cairo and pango: layer-shell surfaces when the compositor
// offers them (`layerShell`), else panels that never reach the screen.
std::shared_ptr<PanelsPlatform> makeWaylandPanels(bool layerShell);
// Where a desktop takes its panels from; a failure when their module could not be loaded.
using WaylandPanelsSource = Result<std::shared_ptr<PanelsPlatform>> (*)(bool layerShell);

// Where a Wayland session's windows and frontmost application come from: sway's tree joined
// with the toplevel list (numbered, with owners and bounds), the toplevel list alone (titles,
// app ids and the activated one, but no number valid across processes and no bounds), or none.
enum class WaylandWindowSource { swayTree, toplevels, none };

// What the table chose for the Wayland areas, which the permissions answer from.
struct WaylandGrants {
  // Sway's views number the windows (and so name the portal's windows).
  bool swayTree = false;
  bool screencopy = false;
  // Captures are casts of the screen-cast portal: recording is granted while its token is kept.
  bool screenCastPortal = false;
  bool virtualInput = false;
  // KWin casts windows and posts input through its privileged protocols, which it offers only to
  // a client its desktop entry grants them.
  bool kwinCast = false;
  bool kwinFakeInput = false;
  // The compositor is KWin, which grants those protocols by a desktop entry (it offers Plasma's
  // shell protocol to every client).
  bool kwinGrantable = false;
  // The helper's GNOME Shell extension paints the windows, and tells input while it listens.
  bool shellCapture = false;
  bool shellInput = false;

  friend bool operator==(const WaylandGrants&, const WaylandGrants&) = default;
};

// The compositor in WAYLAND_DISPLAY, once it answered its registry: what it offers, and the
// areas of each of its backends. Every area opens connections of its own.
class WaylandDesktop {
 public:
  virtual ~WaylandDesktop() = default;
  // Whether the compositor's registry offers the global `interface`.
  virtual bool offers(std::string_view interface) const = 0;
  // Whether sway's IPC socket (SWAYSOCK) answers; asked once.
  virtual bool swayIPCAnswers() = 0;
  // Whether the session bus has the screen-cast portal; asked once.
  virtual bool screenCastPortal() = 0;

  // The windows and the frontmost application from `source`.
  virtual std::shared_ptr<WindowsPlatform> windows(WaylandWindowSource source) = 0;
  virtual std::shared_ptr<WorkspacePlatform> workspace(WaylandWindowSource source) = 0;
  // Screen copy of a window's rectangle.
  virtual std::shared_ptr<CapturePlatform> screencopyCapture() = 0;
  // Casts of the screen-cast portal, their windows named by sway's views when `swayTree`, else
  // the one window the user picks.
  virtual std::shared_ptr<CapturePlatform> portalCapture(bool swayTree) = 0;
  // Posting through virtual devices when `virtualInput`; never a global tap.
  virtual std::shared_ptr<EventsPlatform> events(bool virtualInput) = 0;
  virtual Result<std::shared_ptr<PanelsPlatform>> panels(bool layerShell) = 0;
  virtual std::shared_ptr<PermissionsPlatform> permissions(const WaylandGrants& grants) = 0;
};

// The areas that KWin's privileged protocols serve: its window list (with processes, bounds and
// stacking), casts of a window alone through PipeWire, and input posted through its fake input
// device. Every area opens connections of its own.
class KWinDesktop {
 public:
  virtual ~KWinDesktop() = default;
  virtual std::shared_ptr<WindowsPlatform> windows() = 0;
  virtual std::shared_ptr<WorkspacePlatform> workspace() = 0;
  virtual std::shared_ptr<CapturePlatform> capture() = 0;
  virtual std::shared_ptr<EventsPlatform> events() = 0;
};

class X11Connection;
class X11Settings;

// The X11 panels on `connection`, drawn with cairo and pango; `settings` gives the desktop's
// appearance.
std::shared_ptr<PanelsPlatform> makeX11Panels(const std::shared_ptr<X11Connection>& connection,
                                              const std::shared_ptr<X11Settings>& settings);
using X11PanelsSource = Result<std::shared_ptr<PanelsPlatform>> (*)(
    const std::shared_ptr<X11Connection>& connection, const std::shared_ptr<X11Settings>& settings);

// The X server in DISPLAY, once it was opened: the areas on its one connection.
class X11Desktop {
 public:
  virtual ~X11Desktop() = default;
  virtual std::shared_ptr<PermissionsPlatform> permissions() = 0;
  virtual std::shared_ptr<WindowsPlatform> windows() = 0;
  virtual std::shared_ptr<WorkspacePlatform> workspace() = 0;
  virtual std::shared_ptr<CapturePlatform> capture() = 0;
  virtual std::shared_ptr<EventsPlatform> events() = 0;
  virtual Result<std::shared_ptr<PanelsPlatform>> panels() = 0;
};

// The X server in DISPLAY with its panels from `panels`; nothing when it cannot be opened.
std::unique_ptr<X11Desktop> openX11Desktop(Dispatcher& dispatcher, X11PanelsSource panels);
// The permissions of the X server in DISPLAY alone, on a connection of their own, for a mode
// that uses nothing else of the display; nothing when it cannot be opened.
std::shared_ptr<PermissionsPlatform> openX11Permissions();

// The panels that the helper's GNOME Shell extension shows, drawn with cairo and pango; a failure
// when their module could not be loaded.
using GnomeShellPanelsSource = Result<std::shared_ptr<PanelsPlatform>> (*)();

// A GNOME desktop (XDG_CURRENT_DESKTOP names GNOME): whether the helper's extension answers on
// the session bus, and then the areas it serves, all on the extension's one connection but the
// panels and the tap, which open their own.
class GnomeShellDesktop {
 public:
  virtual ~GnomeShellDesktop() = default;
  virtual bool extensionAnswers() const = 0;
  // The permissions of `compositor`, whose setup installs and enables the extension for the user.
  virtual std::shared_ptr<PermissionsPlatform> permissions(
      std::shared_ptr<PermissionsPlatform> compositor) = 0;
  // The areas below exist only while the extension answers.
  // Every window of the shell, numbered by the shell, with its bounds, owner and stacking.
  virtual std::shared_ptr<WindowsPlatform> windows() = 0;
  virtual std::shared_ptr<WorkspacePlatform> workspace() = 0;
  // Each window's own pixels, painted by the shell whatever covers it.
  virtual std::shared_ptr<CapturePlatform> capture() = 0;
  // The extension's listen-only tap (Escape grabbed while it listens, the buttons and the
  // modifiers), the rest from `compositor`.
  virtual std::shared_ptr<EventsPlatform> events(std::shared_ptr<EventsPlatform> compositor) = 0;
  // Click-through panels above every window: the shield, the flash and the guide.
  virtual Result<std::shared_ptr<PanelsPlatform>> panels() = 0;
};

// Where makeLinuxPlatform takes the desktops and the audio area from: linked into this process,
// or loaded from the helper's desktop modules (a failure: the module could not be loaded).
struct DesktopAreaSources {
  // The compositor in WAYLAND_DISPLAY when it answers in time, else nothing.
  Result<std::unique_ptr<WaylandDesktop>> (*wayland)();
  // The X server in DISPLAY when it can be opened, else nothing.
  Result<std::unique_ptr<X11Desktop>> (*x11)(Dispatcher& dispatcher);
  // The permissions of the X server in DISPLAY alone, when it can be opened, else nothing.
  Result<std::shared_ptr<PermissionsPlatform>> (*x11Permissions)();
  // KWin's areas, made once a table row chose them.
  Result<std::unique_ptr<KWinDesktop>> (*kwin)();
  Result<std::shared_ptr<AudioPlatform>> (*audio)();
  // The GNOME desktop when the session's desktop is GNOME, else nothing; asked only in a Wayland
  // session.
  Result<std::unique_ptr<GnomeShellDesktop>> (*gnomeShell)();
};

// The platform for `needs`, as makeLinuxPlatform describes it: the areas that need no server
// (the application policy and the desktop-entry registry), and each area that the mode needs
// from the first backend of the backend table that the session offers.
Result<Platform> assembleLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs,
                                       const DesktopAreaSources& sources);

// The names under which the desktop modules export their entry points (C linkage, so that the
// loader finds them by name). Each hands its result back through its last parameter.
inline constexpr char kWaylandDesktopEntry[] = "glimpse_open_wayland_desktop";
inline constexpr char kX11DesktopEntry[] = "glimpse_open_x11_desktop";
inline constexpr char kX11PermissionsEntry[] = "glimpse_open_x11_permissions";
inline constexpr char kKWinDesktopEntry[] = "glimpse_open_kwin_desktop";
inline constexpr char kWaylandPanelsEntry[] = "glimpse_make_wayland_panels";
inline constexpr char kX11PanelsEntry[] = "glimpse_make_x11_panels";
inline constexpr char kPulseAudioEntry[] = "glimpse_make_pulse_audio";
inline constexpr char kGnomeShellEntry[] = "glimpse_open_gnome_shell";
inline constexpr char kGnomeShellPanelsEntry[] = "glimpse_make_gnome_shell_panels";
using WaylandDesktopEntry = void (*)(WaylandPanelsSource panels,
                                     std::unique_ptr<WaylandDesktop>* desktop);
using KWinDesktopEntry = void (*)(std::unique_ptr<KWinDesktop>* desktop);
using WaylandPanelsEntry = void (*)(bool layerShell, std::shared_ptr<PanelsPlatform>* panels);
using X11DesktopEntry = void (*)(Dispatcher* dispatcher, X11PanelsSource panels,
                                 std::unique_ptr<X11Desktop>* desktop);
using X11PermissionsEntry = void (*)(std::shared_ptr<PermissionsPlatform>* permissions);
using X11PanelsEntry = void (*)(const std::shared_ptr<X11Connection>* connection,
                                const std::shared_ptr<X11Settings>* settings,
                                std::shared_ptr<PanelsPlatform>* panels);
using PulseAudioEntry = void (*)(std::shared_ptr<AudioPlatform>* audio);
using GnomeShellEntry = void (*)(GnomeShellPanelsSource panels,
                                 std::unique_ptr<GnomeShellDesktop>* desktop);
using GnomeShellPanelsEntry = void (*)(std::shared_ptr<PanelsPlatform>* panels);

}  // namespace glimpse

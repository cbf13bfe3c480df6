#pragma once

#include <memory>
#include <string>

#include "core/result.h"

namespace glimpse {

class Dispatcher;

// The seam's areas; each has its own header in this folder.
class ApplicationPlatform;
class PermissionsPlatform;
class AppRegistry;
class WindowsPlatform;
class WorkspacePlatform;
class CapturePlatform;
class EventsPlatform;
class PanelsPlatform;
class AudioPlatform;

// One implementation of every area of the seam, handed to the modes. The core sees only these
// interfaces, in the host's vocabulary, never a native handle.
struct Platform {
  // The server whose areas serve the session: "wayland", "x11", "headless" (no display server
  // could be reached, or the mode uses none) or "sim".
  std::string backend;
  std::shared_ptr<ApplicationPlatform> application;
  std::shared_ptr<PermissionsPlatform> permissions;
  std::shared_ptr<AppRegistry> appRegistry;
  std::shared_ptr<WindowsPlatform> windows;
  std::shared_ptr<WorkspacePlatform> workspace;
  std::shared_ptr<CapturePlatform> capture;
  std::shared_ptr<EventsPlatform> events;
  std::shared_ptr<PanelsPlatform> panels;
  std::shared_ptr<AudioPlatform> audio;
};

// What the running mode uses of the machine. An area that is not used is never connected, so a
// mode does not depend on a server it does not talk to.
struct PlatformNeeds {
  // The X server: windows, capture, input, panels, permissions.
  bool display = true;
  // The sound server. Without it the audio area is left empty: no mode that uses it runs.
  bool audio = true;
  // Windows, the workspace, capture and input, with the display. Without them those areas are
  // left empty, and the server is asked nothing for them.
  bool windowsAndInput = true;
  // Panels (drawing and text), with the display. Without them the panels area is left empty, and
  // the libraries that draw are never loaded.
  bool panels = true;
  // An X server that does not answer at start-up is looked for again until it does (the
  // permissions, windows, workspace and input areas follow it then).
  bool awaitsDisplay = false;
};

// The platform of this machine, each area from the first backend of the backend table
// (backend_table.cpp) that the session offers: when the mode needs the display, the Wayland
// areas when the session names a compositor that answers, else the X11 areas when the display in
// DISPLAY can be opened, else the headless areas, which answer that nothing is available.
// PulseAudio for audio. A failure when a desktop module could not be loaded.
Result<Platform> makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs = {});

}  // namespace glimpse

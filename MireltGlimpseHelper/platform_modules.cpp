// The helper's own makeLinuxPlatform: the Wayland, Wayland panels, X11, X11 panels and PulseAudio
// areas live in modules beside the executable that are loaded here, once the arguments have been
// checked and only as the session and the mode need them, so that a refused command line never
// maps libwayland, XCB, cairo or libpulse and their dependencies, and a mode without panels never
// maps cairo or pango (nor, on X11, libsystemd).
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/desktop_areas.h"

namespace glimpse {

namespace {

std::string executableDirectory() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return ".";
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

// The entry point `entry` of the module `name` beside the executable; the module stays loaded
// for the life of the process. Throws when it cannot be loaded: the installation is incomplete.
// A module whose code later modules use (`shared`) makes its symbols global, so that those bind
// to its copy.
void* moduleEntry(const char* name, const char* entry, bool shared = false) {
  const std::string path = executableDirectory() + "/" + name;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | (shared ? RTLD_GLOBAL : RTLD_LOCAL));
  void* symbol = module ? ::dlsym(module, entry) : nullptr;
  if (!symbol)
    throw std::runtime_error("Could not load " + path + ": " + ::dlerror());
  return symbol;
}

// What the entry point `entry` of the module `name` makes from `arguments`: it hands the area
// back through its last parameter.
template <typename Area, typename Entry, typename... Arguments>
std::shared_ptr<Area> makeInModule(const char* name, const char* entry, Arguments... arguments) {
  std::shared_ptr<Area> area;
  reinterpret_cast<Entry>(moduleEntry(name, entry))(arguments..., &area);
  return area;
}

std::shared_ptr<PanelsPlatform> loadWaylandPanels(bool layerShell) {
  return makeInModule<PanelsPlatform, WaylandPanelsEntry>("libmirelt-glimpse-wayland-panels.so",
                                                          kWaylandPanelsEntry, layerShell);
}

std::shared_ptr<PanelsPlatform> loadX11Panels(const std::shared_ptr<X11Connection>& connection,
                                              const std::shared_ptr<X11Settings>& settings) {
  return makeInModule<PanelsPlatform, X11PanelsEntry>("libmirelt-glimpse-x11-panels.so",
                                                      kX11PanelsEntry, &connection, &settings);
}

}  // namespace

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  return assembleLinuxPlatform(
      dispatcher, needs,
      {.wayland =
           [](Platform& platform, PlatformNeeds needs) {
             return reinterpret_cast<WaylandAreasEntry>(
                 moduleEntry("libmirelt-glimpse-wayland.so", kWaylandAreasEntry))(
                 &platform, &needs, loadWaylandPanels);
           },
       .x11 =
           [](Dispatcher& dispatcher, Platform& platform, PlatformNeeds needs) {
             reinterpret_cast<X11AreasEntry>(
                 moduleEntry("libmirelt-glimpse-x11.so", kX11AreasEntry, true))(
                 &dispatcher, &platform, &needs, loadX11Panels);
           },
       .audio =
           [] {
             return makeInModule<AudioPlatform, PulseAudioEntry>("libmirelt-glimpse-pulse.so",
                                                                 kPulseAudioEntry);
           }});
}

}  // namespace glimpse

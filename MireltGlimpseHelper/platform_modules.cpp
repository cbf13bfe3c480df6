// The helper's own makeLinuxPlatform: the X11 and PulseAudio areas live in modules beside the
// executable that are loaded here, once the arguments have been checked, so that a refused
// command line never maps XCB, cairo or libpulse and their dependencies.
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"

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
void* moduleEntry(const char* name, const char* entry) {
  const std::string path = executableDirectory() + "/" + name;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* symbol = module ? ::dlsym(module, entry) : nullptr;
  if (!symbol)
    throw std::runtime_error("Could not load " + path + ": " + ::dlerror());
  return symbol;
}

}  // namespace

Platform makeLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs) {
  Platform platform;
  addLocalAreas(platform);
  if (needs.display) {
    reinterpret_cast<X11AreasEntry>(moduleEntry("libmirelt-glimpse-x11.so", kX11AreasEntry))(
        &dispatcher, true, &platform);
  } else {
    addHeadlessAreas(platform);
  }
  if (needs.audio) {
    reinterpret_cast<PulseAudioEntry>(moduleEntry("libmirelt-glimpse-pulse.so", kPulseAudioEntry))(
        &platform.audio);
  }
  return platform;
}

}  // namespace glimpse

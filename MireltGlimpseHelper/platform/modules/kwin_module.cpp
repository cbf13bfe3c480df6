// KWin's privileged areas as a loadable module, beside the Wayland one: the helper maps it only
// when the backend table chose one of them, which it does only where KWin offers their globals.
// Its casts read their frames through the PipeWire module, loaded when a cast starts.
#include "platform/desktop_areas.h"
#include "platform/kwin/kwin_desktop.h"

extern "C" __attribute__((visibility("default"))) void glimpse_open_kwin_desktop(
    std::unique_ptr<glimpse::KWinDesktop>* desktop) {
  *desktop = glimpse::makeKWinDesktop(glimpse::openPipeWireFramesInModule);
}

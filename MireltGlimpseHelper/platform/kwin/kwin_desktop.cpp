#include "platform/kwin/kwin_desktop.h"

#include "platform/kwin/kwin_capture.h"
#include "platform/kwin/kwin_input.h"
#include "platform/kwin/kwin_windows.h"

namespace glimpse {

namespace {

class PrivilegedKWinDesktop : public KWinDesktop {
 public:
  explicit PrivilegedKWinDesktop(PipeWireOpener openPipeWire)
      : openPipeWire_(std::move(openPipeWire)) {}

  std::shared_ptr<WindowsPlatform> windows() override { return makeKWinWindows(list_); }
  std::shared_ptr<WorkspacePlatform> workspace() override { return makeKWinWorkspace(list_); }
  std::shared_ptr<CapturePlatform> capture() override {
    return makeKWinCapture(list_, openPipeWire_);
  }
  std::shared_ptr<EventsPlatform> events() override { return makeKWinEvents(); }

 private:
  const PipeWireOpener openPipeWire_;
  // One list for the areas: one connection, and one grant check.
  const std::shared_ptr<PlasmaWindowList> list_ = std::make_shared<PlasmaWindowList>();
};

}  // namespace

std::unique_ptr<KWinDesktop> makeKWinDesktop(PipeWireOpener openPipeWire) {
  return std::make_unique<PrivilegedKWinDesktop>(std::move(openPipeWire));
}

}  // namespace glimpse

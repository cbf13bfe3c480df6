#pragma once

#include "dispatch/mutex.h"
#include "platform/windows.h"

namespace glimpse {

// A scripted window server: tests set the window list and the displays, including "the
// platform gave nothing".
class SimWindows : public WindowsPlatform {
 public:
  bool supportsWindowList() const override { return listsWindows; }
  bool reachesDisplay() override { return displayReached; }
  std::optional<std::vector<WindowDescription>> onScreenWindows() override;
  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override;
  std::optional<std::vector<DisplayDescription>> activeDisplays() override;

  // The on-screen list, front to back; nothing makes onScreenWindows fail.
  void setOnScreenWindows(std::optional<std::vector<WindowDescription>> windows);
  // A window that exists but is not on screen (windowDescription finds it).
  void addOffScreenWindow(WindowDescription window);
  void setDisplays(std::optional<std::vector<DisplayDescription>> displays);
  int windowListReads() const;

  // False: a platform without a window list (set before the windows are read).
  bool listsWindows = true;
  // False: no display server answers (set before the windows are read).
  bool displayReached = true;

 private:
  mutable Mutex mutex_;
  std::optional<std::vector<WindowDescription>> onScreen_ GLIMPSE_GUARDED_BY(mutex_) =
      std::vector<WindowDescription>{};
  std::vector<WindowDescription> offScreen_ GLIMPSE_GUARDED_BY(mutex_);
  std::optional<std::vector<DisplayDescription>> displays_ GLIMPSE_GUARDED_BY(mutex_) =
      std::vector<DisplayDescription>{};
  int windowListReads_ GLIMPSE_GUARDED_BY(mutex_) = 0;
};

// A window description as the window list gives it for an ordinary visible window.
WindowDescription simWindow(std::uint32_t windowID, std::int32_t ownerPID,
                            const CaptureRect& bounds,
                            std::optional<std::string> title = std::nullopt);

}  // namespace glimpse

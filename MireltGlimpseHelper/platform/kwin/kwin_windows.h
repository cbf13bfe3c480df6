#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/mutex.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// One window of KWin's window list (org_kde_plasma_window_management).
struct PlasmaWindow {
  // KWin's identifier of the window, the same for every client and connection.
  std::string uuid;
  // The window's number in the helper's window lists (plasmaWindowNumbers).
  std::uint32_t number = 0;
  std::string title;
  std::string appID;
  std::int32_t pid = 0;
  CaptureRect geometry;
  bool active = false;
  bool minimized = false;
  // Shown on every virtual desktop, or on the virtual desktops `desktops` (KWin's ids).
  bool onAllDesktops = false;
  std::vector<std::string> desktops;
  // On screen: not minimized, and on the active virtual desktop.
  bool onScreen = false;

  friend bool operator==(const PlasmaWindow&, const PlasmaWindow&) = default;
};

// The numbers of the windows `uuids`, in their order. KWin numbers a window per connection only,
// and a window listed by one helper process must be named by the same number in another, so a
// number is derived from the uuid alone: its 32-bit FNV-1a hash. Where two windows' hashes meet
// (or a hash is 0 or 4294967295, which name no window), the uuids are taken in their text order,
// and each later one hashes its uuid with "#1", "#2", … appended until its number is free.
std::vector<std::uint32_t> plasmaWindowNumbers(const std::vector<std::string>& uuids);

struct PlasmaWindowListing;
class WaylandConnection;

// KWin's window list and its virtual desktops, followed on one connection that stays open between
// readings: KWin checks a privileged client's grant at every connection, at a cost that grows with
// the size of the client's program (some 200 ms for a 26 MB debug build). Callable from any thread.
class PlasmaWindowList {
 public:
  PlasmaWindowList();
  ~PlasmaWindowList();
  PlasmaWindowList(const PlasmaWindowList&) = delete;
  PlasmaWindowList& operator=(const PlasmaWindowList&) = delete;

  // The windows, frontmost first (KWin's stacking order reversed), numbered; nothing when the
  // compositor does not offer the list or does not answer (the connection is then opened anew
  // at the next reading).
  std::optional<std::vector<PlasmaWindow>> windows();

 private:
  bool open() GLIMPSE_REQUIRES(mutex_);
  void close() GLIMPSE_REQUIRES(mutex_);
  bool describeNewDesktops() GLIMPSE_REQUIRES(mutex_);

  Mutex mutex_;
  std::unique_ptr<WaylandConnection> connection_ GLIMPSE_GUARDED_BY(mutex_);
  std::unique_ptr<PlasmaWindowListing> listing_ GLIMPSE_GUARDED_BY(mutex_);
};

// A window as the window list describes it.
WindowDescription describePlasmaWindow(const PlasmaWindow& window);

// Windows and displays from KWin's window list and the compositor's outputs.
std::shared_ptr<WindowsPlatform> makeKWinWindows(std::shared_ptr<PlasmaWindowList> list);
// The frontmost application from KWin's active window; applications by process.
std::shared_ptr<WorkspacePlatform> makeKWinWorkspace(std::shared_ptr<PlasmaWindowList> list);

}  // namespace glimpse

#pragma once

#include <map>
#include <memory>
#include <span>
#include <vector>

#include "dispatch/mutex.h"
#include "platform/observer_list.h"
#include "platform/workspace.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// The desktop session of an X server. An application is a process that owns client windows
// (_NET_WM_PID); its bundle identifier and name are the class part of WM_CLASS, its location the
// process's executable, its icon the windows' _NET_WM_ICON. The frontmost application owns
// _NET_ACTIVE_WINDOW, or the input focus without a window manager. Reduced motion follows the
// XSETTINGS value "Gtk/EnableAnimations". Space changes are _NET_CURRENT_DESKTOP changes; display
// changes are RandR notifications.
class X11Workspace : public WorkspacePlatform, public std::enable_shared_from_this<X11Workspace> {
 public:
  static std::shared_ptr<X11Workspace> make(std::shared_ptr<X11Connection> connection,
                                            std::shared_ptr<X11Settings> settings);
  ~X11Workspace() override;

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override;
  std::map<std::int32_t, RunningApplication> runningApplications(
      std::span<const std::int32_t> processIdentifiers) override;
  std::optional<Image> applicationIcon(const RunningApplication& application) override;
  std::optional<FileIcon> iconForFile(const std::string& path) override;
  bool reduceMotion() override;
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override;
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override;

 private:
  X11Workspace(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Settings> settings);
  void startWatching();
  void handle(const xcb_generic_event_t& event);
  std::optional<RunningApplication> applicationOfWindow(xcb_window_t window);
  // The application of `pid`, whose window `window` names it in WM_CLASS.
  static RunningApplication application(std::int32_t pid, std::optional<std::string> className);
  // The client windows of each of `processIdentifiers` that has any, front to back, found with
  // one batch of requests.
  std::map<std::int32_t, std::vector<xcb_window_t>> windowsOfProcesses(
      std::span<const std::int32_t> processIdentifiers);
  // The client windows of `processIdentifier`, front to back.
  std::vector<xcb_window_t> windowsOfProcess(std::int32_t processIdentifier);

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<X11Settings> settings_;
  int handlerId_ = 0;
  // The windows of each process as the last batch lookup found them, front to back: where
  // applicationIcon looks first, before it searches every client again.
  Mutex windowsOfProcessLock_;
  std::map<std::int32_t, std::vector<xcb_window_t>> lastWindowsOfProcess_
      GLIMPSE_GUARDED_BY(windowsOfProcessLock_);
  ObserverList spaceObservers_;
  ObserverList displayObservers_;
};

// The X11 session: its applications and their notifications.
std::shared_ptr<WorkspacePlatform> makeX11Workspace(std::shared_ptr<X11Connection> connection,
                                                    std::shared_ptr<X11Settings> settings);

}  // namespace glimpse

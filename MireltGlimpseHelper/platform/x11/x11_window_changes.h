#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "dispatch/mutex.h"
#include "platform/windows.h"
#include "platform/workspace.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// Counts the changes to the desktop's windows that the X server reports for the windows it
// watches (and the root): windows created, destroyed, mapped, unmapped, moved, resized,
// restacked or reparented, their properties, and the focus. An answer read from the server stays
// true while the count has not moved, as long as every window it read was watched before it
// was read. Input reaches the helper on the same connection, in order with these reports, so
// an answer looked up for an input event reflects every change made before that event.
class X11WindowChanges : public std::enable_shared_from_this<X11WindowChanges> {
 public:
  static std::shared_ptr<X11WindowChanges> make(std::shared_ptr<X11Connection> connection);
  ~X11WindowChanges();
  X11WindowChanges(const X11WindowChanges&) = delete;
  X11WindowChanges& operator=(const X11WindowChanges&) = delete;

  std::uint64_t count() const { return count_.load(); }
  // Watches `windows` from now on. True when every one of them was watched already, so that an
  // answer read from them while the count stood still is current.
  bool watch(std::span<const xcb_window_t> windows);

 private:
  explicit X11WindowChanges(std::shared_ptr<X11Connection> connection);
  void handle(const xcb_generic_event_t& event);

  const std::shared_ptr<X11Connection> connection_;
  std::atomic<std::uint64_t> count_{0};
  int handlerId_ = 0;
  Mutex mutex_;
  std::set<xcb_window_t> watched_ GLIMPSE_GUARDED_BY(mutex_);
};

// The on-screen window list, read again from the server only after the windows or the desktop's
// scale changed.
class X11CachedWindows : public WindowsPlatform {
 public:
  X11CachedWindows(std::shared_ptr<WindowsPlatform> windows,
                   std::shared_ptr<X11WindowChanges> changes, std::shared_ptr<X11Settings> settings)
      : windows_(std::move(windows)),
        changes_(std::move(changes)),
        settings_(std::move(settings)) {}

  std::optional<std::vector<WindowDescription>> onScreenWindows() override;
  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override {
    return windows_->windowDescription(windowID);
  }
  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    return windows_->activeDisplays();
  }

 private:
  const std::shared_ptr<WindowsPlatform> windows_;
  const std::shared_ptr<X11WindowChanges> changes_;
  const std::shared_ptr<X11Settings> settings_;
  Mutex mutex_;
  // The change count and the scale that the cached list was read at.
  std::optional<std::pair<std::uint64_t, double>> cachedAt_ GLIMPSE_GUARDED_BY(mutex_);
  std::optional<std::vector<WindowDescription>> cached_ GLIMPSE_GUARDED_BY(mutex_);
};

// The frontmost application, read again from the server only after the windows or the focus
// changed; everything else as the session reports it.
class X11CachedWorkspace : public WorkspacePlatform {
 public:
  X11CachedWorkspace(std::shared_ptr<X11Connection> connection,
                     std::shared_ptr<WorkspacePlatform> workspace,
                     std::shared_ptr<X11WindowChanges> changes)
      : connection_(std::move(connection)),
        workspace_(std::move(workspace)),
        changes_(std::move(changes)) {}

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override {
    return workspace_->runningApplication(processIdentifier);
  }
  std::map<std::int32_t, RunningApplication> runningApplications(
      std::span<const std::int32_t> processIdentifiers) override {
    return workspace_->runningApplications(processIdentifiers);
  }
  std::optional<Image> applicationIcon(const RunningApplication& application) override {
    return workspace_->applicationIcon(application);
  }
  std::optional<FileIcon> iconForFile(const std::string& path) override {
    return workspace_->iconForFile(path);
  }
  bool reduceMotion() override { return workspace_->reduceMotion(); }
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return workspace_->observeActiveSpaceChanges(std::move(queue), std::move(onChange));
  }
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return workspace_->observeDisplayChanges(std::move(queue), std::move(onChange));
  }

 private:
  const std::shared_ptr<X11Connection> connection_;
  const std::shared_ptr<WorkspacePlatform> workspace_;
  const std::shared_ptr<X11WindowChanges> changes_;
  Mutex mutex_;
  std::optional<std::uint64_t> cachedAt_;
  std::optional<RunningApplication> cached_ GLIMPSE_GUARDED_BY(mutex_);
};

}  // namespace glimpse

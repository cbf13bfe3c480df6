#include "platform/wayland/wayland_windows.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "foreign-toplevel-management-client.h"
#include "platform/common/process.h"
#include "platform/headless/headless_platform.h"
#include "platform/wayland/wayland_changes.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/xdg/application_icon.h"
#include "platform/xdg/desktop_entry_registry.h"

namespace glimpse {

namespace {

struct ToplevelEntry {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  WaylandToplevel toplevel;
  bool closed = false;
};

struct ToplevelList {
  std::vector<std::unique_ptr<ToplevelEntry>> entries;
};

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  static_cast<ToplevelEntry*>(data)->toplevel.title = title;
}
void onAppID(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appID) {
  static_cast<ToplevelEntry*>(data)->toplevel.appID = appID;
}
void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  bool activated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
    activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  static_cast<ToplevelEntry*>(data)->toplevel.activated = activated;
}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
  static_cast<ToplevelEntry*>(data)->closed = true;
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
    onTitle, onAppID, onOutput, onOutput, onState, onDone, onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                zwlr_foreign_toplevel_handle_v1* handle) {
  auto& list = *static_cast<ToplevelList*>(data);
  auto entry = std::make_unique<ToplevelEntry>();
  entry->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, entry.get());
  list.entries.push_back(std::move(entry));
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{onToplevel, onFinished};

// A view as the window list describes it.
WindowDescription describeView(const SwayView& view) {
  WindowDescription window{{window_key::layer, 0.0},
                           {window_key::alpha, 1.0},
                           {window_key::isOnscreen, view.visible ? 1.0 : 0.0},
                           {window_key::number, static_cast<double>(view.id)},
                           {window_key::ownerPID, static_cast<double>(view.pid)},
                           {window_key::name, view.title}};
  window[window_key::bounds] = boundsDictionary(view.rect);
  return window;
}

std::optional<std::vector<WindowDescription>> currentWindows() {
  std::optional<std::vector<WaylandToplevel>> toplevels = listWaylandToplevels();
  if (!toplevels)
    return std::nullopt;
  // A list of windows without numbers would read as a desktop without windows.
  const std::optional<std::vector<SwayView>> views = SwayIPC::views();
  if (!views)
    return std::nullopt;
  return joinWindowList(*toplevels, *views);
}

class SwayTreeWindows : public WindowsPlatform {
 public:
  std::optional<std::vector<WindowDescription>> onScreenWindows() override {
    std::optional<std::vector<WindowDescription>> windows = currentWindows();
    if (windows) {
      std::erase_if(*windows, [](const WindowDescription& window) {
        const auto onscreen = window.find(window_key::isOnscreen);
        return onscreen != window.end() && onscreen->second == WindowValue{0.0};
      });
    }
    return windows;
  }

  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override {
    for (const SwayView& view : SwayIPC::views().value_or(std::vector<SwayView>{}))
      if (view.id == windowID)
        return describeView(view);
    return std::nullopt;
  }

  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    const std::optional<std::vector<SwayOutput>> outputs = SwayIPC::outputs();
    if (!outputs)
      return std::nullopt;
    std::vector<DisplayDescription> displays;
    for (std::size_t i = 0; i < outputs->size(); ++i) {
      const SwayOutput& output = (*outputs)[i];
      displays.push_back(
          {.displayID = static_cast<std::uint32_t>(i + 1),
           .bounds = output.rect,
           .pixelsWide = static_cast<std::uint32_t>(output.rect.width * output.scale),
           .pixelsHigh = static_cast<std::uint32_t>(output.rect.height * output.scale)});
    }
    return displays;
  }
};

RunningApplication applicationOf(const WaylandWindowOwner& owner) {
  std::optional<std::string> appID;
  if (!owner.appID.empty())
    appID = owner.appID;
  return {.processIdentifier = owner.pid,
          .bundleIdentifier = appID,
          .localizedName = appID,
          .bundleLocation = executablePath(owner.pid),
          .terminated = processIsGone(owner.pid)};
}

// A Wayland session's workspace: its notifications from the compositor and sway's IPC; the
// settings it does not tell are answered as without a desktop.
class WaylandWorkspace : public HeadlessWorkspace {
 public:
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return changes_.observeActiveSpaceChanges(std::move(queue), std::move(onChange));
  }
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return changes_.observeDisplayChanges(std::move(queue), std::move(onChange));
  }

 private:
  WaylandWorkspaceChanges changes_;
};

// The application of the activated toplevel; the toplevel list tells no process, so none is
// known by its process identifier. Icons from the app id's desktop entry.
class ToplevelWorkspace : public WaylandWorkspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    for (const WaylandToplevel& toplevel :
         listWaylandToplevels().value_or(std::vector<WaylandToplevel>{})) {
      if (toplevel.activated && !toplevel.appID.empty())
        return RunningApplication{.bundleIdentifier = toplevel.appID,
                                  .localizedName = toplevel.appID};
    }
    return std::nullopt;
  }

  // The icon of the app id's desktop entry in the icon theme: Wayland gives no window an icon.
  std::optional<Image> applicationIcon(const RunningApplication& application) override {
    if (!application.bundleIdentifier)
      return std::nullopt;
    return applicationIconImage(*application.bundleIdentifier, IconLookup::ofSession({}, 64));
  }

  // An application bundle (a desktop entry) shows its entry's icon; other files have none here.
  std::optional<FileIcon> iconForFile(const std::string& path) override {
    const std::optional<std::string> identifier =
        DesktopEntryRegistry(std::nullopt).bundleIdentifier(path);
    std::optional<Image> image =
        identifier ? applicationIcon({.bundleIdentifier = identifier}) : std::nullopt;
    if (!image)
      return std::nullopt;
    // One point is one pixel.
    const double width = image->width, height = image->height;
    return FileIcon{std::move(*image), width, height, false};
  }
};

// Applications from the owners of the compositor's windows (read afresh at each question),
// which tell their processes.
class ListedWaylandWorkspace : public ToplevelWorkspace {
 public:
  explicit ListedWaylandWorkspace(WaylandWindowOwners owners) : owners_(std::move(owners)) {}

  std::optional<RunningApplication> frontmostApplication() override {
    for (const WaylandWindowOwner& owner : owners_())
      if (owner.focused)
        return applicationOf(owner);
    return std::nullopt;
  }

  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override {
    for (const WaylandWindowOwner& owner : owners_())
      if (owner.pid == processIdentifier)
        return applicationOf(owner);
    return std::nullopt;
  }

  // All of them from one reading of the list.
  std::map<std::int32_t, RunningApplication> runningApplications(
      std::span<const std::int32_t> processIdentifiers) override {
    std::map<std::int32_t, RunningApplication> applications;
    for (const WaylandWindowOwner& owner : owners_()) {
      if (!applications.contains(owner.pid) &&
          std::ranges::find(processIdentifiers, owner.pid) != processIdentifiers.end())
        applications.emplace(owner.pid, applicationOf(owner));
    }
    return applications;
  }

 private:
  const WaylandWindowOwners owners_;
};

class UnlistedWaylandWindows : public WindowsPlatform {
 public:
  bool supportsWindowList() const override { return false; }
  std::optional<std::vector<WindowDescription>> onScreenWindows() override { return std::nullopt; }
  std::optional<WindowDescription> windowDescription(std::uint32_t) override {
    return std::nullopt;
  }
  std::optional<std::vector<DisplayDescription>> activeDisplays() override { return std::nullopt; }
};

}  // namespace

std::optional<std::vector<WaylandToplevel>> listWaylandToplevels() {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  if (!connection)
    return std::nullopt;
  auto* manager = connection->bind<zwlr_foreign_toplevel_manager_v1>(
      zwlr_foreign_toplevel_manager_v1_interface, 3);
  if (!manager)
    return std::nullopt;
  ToplevelList list;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kManagerListener, &list);
  // The manager announces every toplevel on binding, each handle its state right after.
  const bool answered = connection->roundtrip() && connection->roundtrip();
  for (const auto& entry : list.entries)
    zwlr_foreign_toplevel_handle_v1_destroy(entry->handle);
  // Dropped on this side only: the connection closes next, and the manager with it.
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
  if (!answered)
    return std::nullopt;
  std::vector<WaylandToplevel> toplevels;
  for (const auto& entry : list.entries)
    if (!entry->closed)
      toplevels.push_back(entry->toplevel);
  return toplevels;
}

std::vector<WindowDescription> joinWindowList(const std::vector<WaylandToplevel>& toplevels,
                                              const std::vector<SwayView>& views) {
  std::vector<WindowDescription> windows;
  std::vector<bool> matched(toplevels.size(), false);
  for (const SwayView& view : views) {
    for (std::size_t i = 0; i < toplevels.size(); ++i) {
      if (!matched[i] && toplevels[i].appID == view.appID && toplevels[i].title == view.title) {
        matched[i] = true;
        break;
      }
    }
    windows.push_back(describeView(view));
  }
  for (std::size_t i = 0; i < toplevels.size(); ++i) {
    if (!matched[i]) {
      windows.push_back({{window_key::layer, 0.0},
                         {window_key::isOnscreen, 1.0},
                         {window_key::name, toplevels[i].title}});
    }
  }
  return windows;
}

std::shared_ptr<WindowsPlatform> makeWaylandWindows(WaylandWindowSource source) {
  // Without sway's tree no window has a number that another process could name, nor bounds.
  if (source == WaylandWindowSource::swayTree)
    return std::make_shared<SwayTreeWindows>();
  return std::make_shared<UnlistedWaylandWindows>();
}

std::shared_ptr<WorkspacePlatform> makeListedWaylandWorkspace(WaylandWindowOwners owners) {
  return std::make_shared<ListedWaylandWorkspace>(std::move(owners));
}

std::shared_ptr<WorkspacePlatform> makeWaylandWorkspace(WaylandWindowSource source) {
  switch (source) {
    case WaylandWindowSource::swayTree:
      return makeListedWaylandWorkspace([] {
        std::vector<WaylandWindowOwner> owners;
        for (const SwayView& view : SwayIPC::views().value_or(std::vector<SwayView>{}))
          owners.push_back({.pid = view.pid, .appID = view.appID, .focused = view.focused});
        return owners;
      });
    case WaylandWindowSource::toplevels:
      return std::make_shared<ToplevelWorkspace>();
    case WaylandWindowSource::none:
      break;
  }
  return std::make_shared<WaylandWorkspace>();
}

}  // namespace glimpse

#include "platform/kwin/kwin_windows.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <set>
#include <string_view>

#include "plasma-virtual-desktop-client.h"
#include "plasma-window-management-client.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_windows.h"

namespace glimpse {

// One window as the connection of a PlasmaWindowList follows it.
struct PlasmaWindowEntry {
  org_kde_plasma_window* proxy = nullptr;
  PlasmaWindow window;
  bool ready = false;
  bool unmapped = false;
};

// One virtual desktop as the connection of a PlasmaWindowList follows it.
struct PlasmaDesktopEntry {
  std::string id;
  org_kde_plasma_virtual_desktop* proxy = nullptr;
  bool active = false;
  // KWin has answered the request for the desktop's state.
  bool described = false;
};

// What the connection of a PlasmaWindowList has been told.
struct PlasmaWindowListing {
  org_kde_plasma_window_management* management = nullptr;
  std::vector<std::unique_ptr<PlasmaWindowEntry>> entries;
  // Absent where KWin offers no virtual desktops: every window is then on screen unless
  // minimized.
  org_kde_plasma_virtual_desktop_management* desktopManager = nullptr;
  std::vector<std::unique_ptr<PlasmaDesktopEntry>> desktops;
  // Bottom to top, separated by ';'.
  std::string stacking;
};

namespace {

// The highest versions whose events the listeners below know.
constexpr std::uint32_t kManagementVersion = 16;

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

bool namesNoWindow(std::uint32_t number) {
  return number == 0 || number == 0xFFFFFFFFu;
}

PlasmaWindowEntry& entryOf(void* data) {
  return *static_cast<PlasmaWindowEntry*>(data);
}

void onTitle(void* data, org_kde_plasma_window*, const char* title) {
  entryOf(data).window.title = title;
}
void onAppID(void* data, org_kde_plasma_window*, const char* appID) {
  entryOf(data).window.appID = appID;
}
void onState(void* data, org_kde_plasma_window*, std::uint32_t flags) {
  PlasmaWindow& window = entryOf(data).window;
  window.active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
  window.minimized = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) != 0;
  window.onAllDesktops = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ON_ALL_DESKTOPS) != 0;
}
void onDesktopEntered(void* data, org_kde_plasma_window*, const char* id) {
  std::vector<std::string>& desktops = entryOf(data).window.desktops;
  if (std::find(desktops.begin(), desktops.end(), id) == desktops.end())
    desktops.emplace_back(id);
}
void onDesktopLeft(void* data, org_kde_plasma_window*, const char* id) {
  std::erase(entryOf(data).window.desktops, id);
}
void onNumber(void*, org_kde_plasma_window*, std::int32_t) {}
void onText(void*, org_kde_plasma_window*, const char*) {}
void onUnmapped(void* data, org_kde_plasma_window*) {
  entryOf(data).unmapped = true;
}
void onInitialState(void* data, org_kde_plasma_window*) {
  entryOf(data).ready = true;
}
void onParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void onGeometry(void* data, org_kde_plasma_window*, std::int32_t x, std::int32_t y,
                std::uint32_t width, std::uint32_t height) {
  entryOf(data).window.geometry = {static_cast<double>(x), static_cast<double>(y),
                                   static_cast<double>(width), static_cast<double>(height)};
}
void onIconChanged(void*, org_kde_plasma_window*) {}
void onPID(void* data, org_kde_plasma_window*, std::uint32_t pid) {
  entryOf(data).window.pid = static_cast<std::int32_t>(pid);
}
void onApplicationMenu(void*, org_kde_plasma_window*, const char*, const char*) {}

constexpr org_kde_plasma_window_listener kWindowListener{
    .title_changed = onTitle,
    .app_id_changed = onAppID,
    .state_changed = onState,
    .virtual_desktop_changed = onNumber,
    .themed_icon_name_changed = onText,
    .unmapped = onUnmapped,
    .initial_state = onInitialState,
    .parent_window = onParent,
    .geometry = onGeometry,
    .icon_changed = onIconChanged,
    .pid_changed = onPID,
    .virtual_desktop_entered = onDesktopEntered,
    .virtual_desktop_left = onDesktopLeft,
    .application_menu = onApplicationMenu,
    .activity_entered = onText,
    .activity_left = onText,
    .resource_name_changed = onText,
};

void onShowDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
void onWindowID(void*, org_kde_plasma_window_management*, std::uint32_t) {}
void onStackingIDs(void*, org_kde_plasma_window_management*, wl_array*) {}
void onStacking(void* data, org_kde_plasma_window_management*, const char* uuids) {
  static_cast<PlasmaWindowListing*>(data)->stacking = uuids;
}
void onWindow(void* data, org_kde_plasma_window_management* management, std::uint32_t,
              const char* uuid) {
  auto& listing = *static_cast<PlasmaWindowListing*>(data);
  auto entry = std::make_unique<PlasmaWindowEntry>();
  entry->window.uuid = uuid;
  entry->proxy = org_kde_plasma_window_management_get_window_by_uuid(management, uuid);
  org_kde_plasma_window_add_listener(entry->proxy, &kWindowListener, entry.get());
  listing.entries.push_back(std::move(entry));
}

PlasmaDesktopEntry& desktopOf(void* data) {
  return *static_cast<PlasmaDesktopEntry*>(data);
}
void onDesktopText(void*, org_kde_plasma_virtual_desktop*, const char*) {}
void onActivated(void* data, org_kde_plasma_virtual_desktop*) {
  desktopOf(data).active = true;
}
void onDeactivated(void* data, org_kde_plasma_virtual_desktop*) {
  desktopOf(data).active = false;
}
void onDesktopEvent(void*, org_kde_plasma_virtual_desktop*) {}
constexpr org_kde_plasma_virtual_desktop_listener kDesktopListener{
    onDesktopText, onDesktopText, onActivated, onDeactivated, onDesktopEvent, onDesktopEvent};

void onDesktopCreated(void* data, org_kde_plasma_virtual_desktop_management* manager,
                      const char* id, std::uint32_t) {
  auto& listing = *static_cast<PlasmaWindowListing*>(data);
  auto desktop = std::make_unique<PlasmaDesktopEntry>(PlasmaDesktopEntry{.id = id});
  desktop->proxy = org_kde_plasma_virtual_desktop_management_get_virtual_desktop(manager, id);
  org_kde_plasma_virtual_desktop_add_listener(desktop->proxy, &kDesktopListener, desktop.get());
  listing.desktops.push_back(std::move(desktop));
}
void onDesktopGone(void* data, org_kde_plasma_virtual_desktop_management*, const char* id) {
  std::erase_if(static_cast<PlasmaWindowListing*>(data)->desktops, [id](const auto& desktop) {
    if (desktop->id != id)
      return false;
    org_kde_plasma_virtual_desktop_destroy(desktop->proxy);
    return true;
  });
}
void onDesktopsDone(void*, org_kde_plasma_virtual_desktop_management*) {}
void onRows(void*, org_kde_plasma_virtual_desktop_management*, std::uint32_t) {}
constexpr org_kde_plasma_virtual_desktop_management_listener kDesktopManagerListener{
    onDesktopCreated, onDesktopGone, onDesktopsDone, onRows};

// Whether `window` shows on the active desktop of `listing`.
bool onActiveDesktop(const PlasmaWindow& window, const PlasmaWindowListing& listing) {
  if (!listing.desktopManager || window.onAllDesktops || window.desktops.empty())
    return true;
  return std::any_of(listing.desktops.begin(), listing.desktops.end(), [&](const auto& desktop) {
    return desktop->active && std::find(window.desktops.begin(), window.desktops.end(),
                                        desktop->id) != window.desktops.end();
  });
}

constexpr org_kde_plasma_window_management_listener kManagementListener{
    .show_desktop_changed = onShowDesktop,
    .window = onWindowID,
    .stacking_order_changed = onStackingIDs,
    .stacking_order_uuid_changed = onStacking,
    .window_with_uuid = onWindow,
};

// The uuids in `stacking`, bottom to top.
std::vector<std::string> stackedUUIDs(std::string_view stacking) {
  std::vector<std::string> uuids;
  while (!stacking.empty()) {
    const std::size_t end = std::min(stacking.find(';'), stacking.size());
    if (end > 0)
      uuids.emplace_back(stacking.substr(0, end));
    stacking.remove_prefix(std::min(end + 1, stacking.size()));
  }
  return uuids;
}

// Frontmost first: the stacking order reversed, then the windows it does not name.
std::vector<PlasmaWindow> frontToBack(std::vector<PlasmaWindow> windows,
                                      const std::string& stacking) {
  const std::vector<std::string> order = stackedUUIDs(stacking);
  const auto depth = [&order](const PlasmaWindow& window) {
    const auto found = std::find(order.begin(), order.end(), window.uuid);
    return found == order.end() ? -1 : static_cast<long>(found - order.begin());
  };
  std::stable_sort(
      windows.begin(), windows.end(),
      [&](const PlasmaWindow& a, const PlasmaWindow& b) { return depth(a) > depth(b); });
  return windows;
}

class KWinWindows : public WindowsPlatform {
 public:
  explicit KWinWindows(std::shared_ptr<PlasmaWindowList> list) : list_(std::move(list)) {}

  std::optional<std::vector<WindowDescription>> onScreenWindows() override {
    std::optional<std::vector<PlasmaWindow>> windows = list_->windows();
    if (!windows)
      return std::nullopt;
    std::vector<WindowDescription> descriptions;
    for (const PlasmaWindow& window : *windows)
      if (window.onScreen)
        descriptions.push_back(describePlasmaWindow(window));
    return descriptions;
  }

  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override {
    for (const PlasmaWindow& window : list_->windows().value_or(std::vector<PlasmaWindow>{}))
      if (window.number == windowID)
        return describePlasmaWindow(window);
    return std::nullopt;
  }

  // The outputs where xdg-output places them, numbered from 1 in the compositor's order, with
  // their current modes' pixels (a point a pixel where the mode is not told).
  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    std::unique_ptr<WaylandOutputs> outputs =
        connection ? WaylandOutputs::bind(*connection) : nullptr;
    if (!outputs || !connection->roundtrip())
      return std::nullopt;
    std::vector<DisplayDescription> displays;
    for (const auto& output : outputs->all()) {
      displays.push_back(
          {.displayID = static_cast<std::uint32_t>(displays.size() + 1),
           .bounds = output->logical,
           .pixelsWide = static_cast<std::uint32_t>(output->pixelWidth > 0 ? output->pixelWidth
                                                                           : output->logical.width),
           .pixelsHigh = static_cast<std::uint32_t>(
               output->pixelHeight > 0 ? output->pixelHeight : output->logical.height)});
    }
    return displays;
  }

 private:
  const std::shared_ptr<PlasmaWindowList> list_;
};

}  // namespace

std::vector<std::uint32_t> plasmaWindowNumbers(const std::vector<std::string>& uuids) {
  std::vector<std::size_t> byText(uuids.size());
  std::iota(byText.begin(), byText.end(), 0);
  std::stable_sort(byText.begin(), byText.end(),
                   [&uuids](std::size_t a, std::size_t b) { return uuids[a] < uuids[b]; });
  std::vector<std::uint32_t> numbers(uuids.size());
  std::set<std::uint32_t> taken;
  for (const std::size_t index : byText) {
    std::uint32_t number = fnv1a(uuids[index]);
    for (int salt = 1; namesNoWindow(number) || taken.contains(number); ++salt)
      number = fnv1a(uuids[index] + "#" + std::to_string(salt));
    taken.insert(number);
    numbers[index] = number;
  }
  return numbers;
}

PlasmaWindowList::PlasmaWindowList() = default;
PlasmaWindowList::~PlasmaWindowList() {
  close();
}

bool PlasmaWindowList::open() {
  connection_ = WaylandConnection::open();
  if (!connection_)
    return false;
  listing_ = std::make_unique<PlasmaWindowListing>();
  listing_->management = connection_->bind<org_kde_plasma_window_management>(
      org_kde_plasma_window_management_interface, kManagementVersion);
  if (!listing_->management) {
    close();
    return false;
  }
  org_kde_plasma_window_management_add_listener(listing_->management, &kManagementListener,
                                                listing_.get());
  listing_->desktopManager = connection_->bind<org_kde_plasma_virtual_desktop_management>(
      org_kde_plasma_virtual_desktop_management_interface, 1);
  if (listing_->desktopManager)
    org_kde_plasma_virtual_desktop_management_add_listener(
        listing_->desktopManager, &kDesktopManagerListener, listing_.get());
  return true;
}

void PlasmaWindowList::close() {
  if (listing_) {
    for (const auto& entry : listing_->entries)
      org_kde_plasma_window_destroy(entry->proxy);
    for (const auto& desktop : listing_->desktops)
      org_kde_plasma_virtual_desktop_destroy(desktop->proxy);
    // Dropped on this side only: the connection closes next, and the managers with it.
    for (wl_proxy* manager : {reinterpret_cast<wl_proxy*>(listing_->management),
                              reinterpret_cast<wl_proxy*>(listing_->desktopManager)})
      if (manager)
        wl_proxy_destroy(manager);
  }
  listing_.reset();
  connection_.reset();
}

bool PlasmaWindowList::describeNewDesktops() {
  // KWin describes a desktop in answer to its request, with no event that ends the description:
  // a round trip after the request has it all.
  const bool fresh = std::any_of(listing_->desktops.begin(), listing_->desktops.end(),
                                 [](const auto& desktop) { return !desktop->described; });
  if (fresh && !connection_->roundtrip())
    return false;
  for (const auto& desktop : listing_->desktops)
    desktop->described = true;
  return true;
}

std::optional<std::vector<PlasmaWindow>> PlasmaWindowList::windows() {
  MutexLock lock(mutex_);
  if (!connection_ && !open())
    return std::nullopt;
  // The manager names every window and the stacking order on binding, and each new window as it
  // comes; each window sends its state, ending with initial_state, once it is asked for.
  const auto deadline = std::chrono::steady_clock::now() + WaylandConnection::kDefaultDeadline;
  // The entries as the listing holds them, read by the wait below while this lock is held.
  const auto& entries = listing_->entries;
  const bool answered =
      connection_->roundtrip() &&
      connection_->dispatchUntil(
          [&entries] {
            return std::all_of(entries.begin(), entries.end(),
                               [](const auto& entry) { return entry->ready || entry->unmapped; });
          },
          deadline) &&
      describeNewDesktops();
  if (!answered) {
    close();
    return std::nullopt;
  }
  std::erase_if(listing_->entries, [](const std::unique_ptr<PlasmaWindowEntry>& entry) {
    if (entry->unmapped)
      org_kde_plasma_window_destroy(entry->proxy);
    return entry->unmapped;
  });
  std::vector<PlasmaWindow> windows;
  std::vector<std::string> uuids;
  for (const auto& entry : listing_->entries) {
    windows.push_back(entry->window);
    windows.back().onScreen = !entry->window.minimized && onActiveDesktop(entry->window, *listing_);
    uuids.push_back(entry->window.uuid);
  }
  const std::vector<std::uint32_t> numbers = plasmaWindowNumbers(uuids);
  for (std::size_t i = 0; i < windows.size(); ++i)
    windows[i].number = numbers[i];
  return frontToBack(std::move(windows), listing_->stacking);
}

WindowDescription describePlasmaWindow(const PlasmaWindow& window) {
  WindowDescription description{{window_key::layer, 0.0},
                                {window_key::alpha, 1.0},
                                {window_key::isOnscreen, window.onScreen ? 1.0 : 0.0},
                                {window_key::sharingState, 1.0},
                                {window_key::number, static_cast<double>(window.number)},
                                {window_key::bounds, boundsDictionary(window.geometry)},
                                {window_key::name, window.title}};
  if (window.pid > 0)
    description.emplace(window_key::ownerPID, static_cast<double>(window.pid));
  if (!window.appID.empty())
    description.emplace(window_key::ownerName, window.appID);
  return description;
}

std::shared_ptr<WindowsPlatform> makeKWinWindows(std::shared_ptr<PlasmaWindowList> list) {
  return std::make_shared<KWinWindows>(std::move(list));
}

std::shared_ptr<WorkspacePlatform> makeKWinWorkspace(std::shared_ptr<PlasmaWindowList> list) {
  return makeListedWaylandWorkspace([list = std::move(list)] {
    std::vector<WaylandWindowOwner> owners;
    for (const PlasmaWindow& window : list->windows().value_or(std::vector<PlasmaWindow>{}))
      owners.push_back({.pid = window.pid, .appID = window.appID, .focused = window.active});
    return owners;
  });
}

}  // namespace glimpse

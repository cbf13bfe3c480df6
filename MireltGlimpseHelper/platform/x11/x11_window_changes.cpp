/*
 * Keeps answers about windows and the frontmost application until the X server reports a change.
 * X11WindowChanges selects events on the root and on the windows it is given, and its handler
 * raises a counter. The two caches note that counter before reading and keep the answer only if
 * watch() says its windows were watched already. An answer is served again while the counter, and
 * for the window list the scale, stay the same.
 */
#include "platform/x11/x11_window_changes.h"

#include "platform/window_description.h"
#include "platform/x11/x11_windows.h"

namespace glimpse {

namespace {

constexpr std::uint32_t kWindowChanges =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
// On the root, the changes of its children (top-level windows and managers' frames) too.
constexpr std::uint32_t kRootChanges = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                       XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;

// Other events on the shared connection, such as input, must not move the count, or the caches
// would be dropped for nothing.
bool isWindowChange(std::uint8_t type) {
  switch (type) {
    case 0:  // an error: a watched window may be gone
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_PROPERTY_NOTIFY:
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<X11WindowChanges> X11WindowChanges::make(
    std::shared_ptr<X11Connection> connection) {
  return std::shared_ptr<X11WindowChanges>(new X11WindowChanges(std::move(connection)));
}

X11WindowChanges::X11WindowChanges(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11WindowChanges::~X11WindowChanges() {
  if (handlerId_ != 0)
    connection_->removeEventHandler(handlerId_);
}

bool X11WindowChanges::watch(std::span<const xcb_window_t> windows) {
  xcb_connection_t* c = connection_->get();
  MutexLock lock(mutex_);
  bool allWatched = true;
  if (handlerId_ == 0) {
    // Started on first use, so that a mode that never asks is never woken by window changes.
    std::weak_ptr<X11WindowChanges> weakSelf = weak_from_this();
    handlerId_ = connection_->addEventHandler([weakSelf](const xcb_generic_event_t& event) {
      if (auto self = weakSelf.lock())
        self->handle(event);
    });
    connection_->selectRootEvents(kRootChanges);
    // Root events were not selected until now, so an answer read before this call can't be trusted
    // to be current, even with an empty window list.
    allWatched = false;
  }
  for (const xcb_window_t window : windows) {
    // Only windows new to the set cost a request; one already in it leaves the result true.
    if (watched_.insert(window).second) {
      xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &kWindowChanges);
      allWatched = false;
    }
  }
  if (!allWatched)
    xcb_flush(c);
  return allWatched;
}

// Runs on the connection's pump thread.
void X11WindowChanges::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (!isWindowChange(type))
    return;
  if (type == XCB_DESTROY_NOTIFY) {
    MutexLock lock(mutex_);
    // The server may give the same id to a later window, which has to be selected afresh.
    watched_.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
  }
  count_.fetch_add(1);
}

std::optional<std::vector<WindowDescription>> X11CachedWindows::onScreenWindows() {
  MutexLock lock(mutex_);
  // Taken before the read: if the count goes from 7 to 8 during it, the list is stored under 7 and
  // the next call reads again.
  const std::pair<std::uint64_t, double> readAt{changes_->count(), settings_->scale()};
  if (cachedAt_ == readAt)
    return cached_;
  std::optional<std::vector<WindowDescription>> windows = windows_->onScreenWindows();
  cachedAt_.reset();
  if (!windows)
    return windows;
  std::vector<xcb_window_t> numbers;
  for (const WindowDescription& window : *windows) {
    if (const std::optional<std::uint32_t> number = windowNumber(window))
      numbers.push_back(*number);
  }
  // With unchanging windows, the first call starts the watch and stores nothing, the second reads
  // again and stores, and the third is served from the cache.
  if (changes_->watch(numbers)) {
    cachedAt_ = readAt;
    cached_ = windows;
  }
  return windows;
}

std::optional<RunningApplication> X11CachedWorkspace::frontmostApplication() {
  MutexLock lock(mutex_);
  const std::uint64_t count = changes_->count();
  // An empty cachedAt_ equals no count. Having no frontmost application is itself an answer that
  // can be cached.
  if (cachedAt_ == count)
    return cached_;
  std::optional<RunningApplication> frontmost = workspace_->frontmostApplication();
  cachedAt_.reset();
  // The answer depends on the root's properties and focus, and on the clients' properties.
  const std::optional<std::vector<xcb_window_t>> clients =
      x11_window::clientsFrontToBack(*connection_);
  // Without a client list there is nothing to watch, so the answer is returned but not kept.
  if (clients && changes_->watch(*clients)) {
    cachedAt_ = count;
    cached_ = frontmost;
  }
  return frontmost;
}

}  // namespace glimpse

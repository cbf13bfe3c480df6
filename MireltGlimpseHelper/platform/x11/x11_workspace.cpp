#include "platform/x11/x11_workspace.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cerrno>

#include "platform/headless/headless_platform.h"
#include "platform/x11/x11_windows.h"

namespace glimpse {

namespace {

// Icons are fetched near the size that the helper renders them at.
constexpr int kIconSide = 64;
// How far up from the focus window to look for the client that owns it.
constexpr int kMaximumFocusDepth = 16;

std::optional<std::string> executablePath(std::int32_t pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof path)
    return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

// Looks up an integer setting in an XSETTINGS blob (the _XSETTINGS_SETTINGS property).
std::optional<std::int32_t> xsettingsInteger(std::string_view blob, std::string_view name) {
  if (blob.size() < 12)
    return std::nullopt;
  const bool bigEndian = blob[0] != 0;
  std::size_t at = 0;
  const auto read = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
    if (at + bytes > blob.size())
      return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      const auto byte = static_cast<std::uint8_t>(blob[at + (bigEndian ? i : bytes - 1 - i)]);
      value = (value << 8) | byte;
    }
    at += bytes;
    return value;
  };
  const auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t{3}; };
  at = 8;
  const auto count = read(4);
  for (std::uint32_t i = 0; count && i < *count; ++i) {
    const auto type = read(1);
    at += 1;
    const auto nameLength = read(2);
    if (!type || !nameLength || at + padded(*nameLength) > blob.size())
      return std::nullopt;
    const std::string_view settingName = blob.substr(at, *nameLength);
    at += padded(*nameLength) + 4;  // the name, then the serial of its last change
    if (*type == 0) {
      const auto value = read(4);
      if (!value)
        return std::nullopt;
      if (settingName == name)
        return static_cast<std::int32_t>(*value);
    } else if (*type == 1) {
      const auto length = read(4);
      if (!length)
        return std::nullopt;
      at += padded(*length);
    } else if (*type == 2) {
      at += 8;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<WorkspacePlatform> makeX11Workspace(std::shared_ptr<X11Connection> connection) {
  if (!connection)
    return std::make_shared<HeadlessWorkspace>();
  return X11Workspace::make(std::move(connection));
}

std::shared_ptr<X11Workspace> X11Workspace::make(std::shared_ptr<X11Connection> connection) {
  std::shared_ptr<X11Workspace> workspace(new X11Workspace(std::move(connection)));
  workspace->startWatching();
  return workspace;
}

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11Workspace::~X11Workspace() {
  if (handlerId_)
    connection_->removeEventHandler(handlerId_);
}

void X11Workspace::startWatching() {
  xcb_connection_t* c = connection_->get();
  const xcb_window_t root = connection_->root();
  connection_->selectRootEvents(XCB_EVENT_MASK_PROPERTY_CHANGE);
  if (connection_->extension(&xcb_randr_id)) {
    xcb_randr_select_input(c, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  xcb_flush(c);
  std::weak_ptr<X11Workspace> weak = weak_from_this();
  handlerId_ = connection_->addEventHandler([weak](const xcb_generic_event_t& event) {
    if (std::shared_ptr<X11Workspace> workspace = weak.lock())
      workspace->handle(event);
  });
}

void X11Workspace::handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7F;
  if (type == XCB_PROPERTY_NOTIFY) {
    const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (change.window == connection_->root() &&
        change.atom == connection_->atom("_NET_CURRENT_DESKTOP")) {
      spaceObservers_.notify();
    }
    return;
  }
  const xcb_query_extension_reply_t* randr = connection_->extension(&xcb_randr_id);
  if (randr && (type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                type == randr->first_event + XCB_RANDR_NOTIFY)) {
    displayObservers_.notify();
  }
}

ObservationToken X11Workspace::observeActiveSpaceChanges(std::shared_ptr<Queue> queue,
                                                         Task onChange) {
  return spaceObservers_.add(std::move(queue), std::move(onChange));
}

ObservationToken X11Workspace::observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) {
  return displayObservers_.add(std::move(queue), std::move(onChange));
}

RunningApplication X11Workspace::application(std::int32_t pid,
                                             std::optional<std::string> className) {
  return RunningApplication{
      .processIdentifier = pid,
      .bundleIdentifier = className,
      .localizedName = className,
      .bundleLocation = executablePath(pid),
      // A process of this machine that is gone; remote clients cannot be checked.
      .terminated = ::kill(pid, 0) != 0 && errno == ESRCH};
}

std::optional<RunningApplication> X11Workspace::applicationOfWindow(xcb_window_t window) {
  const std::optional<std::int32_t> pid = x11_window::processID(*connection_, window);
  if (!pid)
    return std::nullopt;
  return application(*pid, x11_window::className(*connection_, window));
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
  xcb_connection_t* c = connection_->get();
  bool managed = false;
  if (!x11_window::clientsFrontToBack(*connection_, &managed))
    return std::nullopt;
  xcb_window_t window = XCB_NONE;
  if (managed) {
    const auto active = takeReply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, connection_->root(), connection_->atom("_NET_ACTIVE_WINDOW"),
                         XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
      window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
  }
  if (window == XCB_NONE) {
    const auto focus = takeReply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (focus && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT)
      window = focus->focus;
  }
  // The focus can sit in a child of the client: walk up to the window that names its process.
  for (int depth = 0;
       window != XCB_NONE && window != connection_->root() && depth < kMaximumFocusDepth; ++depth) {
    if (std::optional<RunningApplication> application = applicationOfWindow(window))
      return application;
    const auto tree = takeReply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    window = tree ? tree->parent : XCB_NONE;
  }
  return std::nullopt;
}

std::vector<xcb_window_t> X11Workspace::windowsOfProcess(std::int32_t processIdentifier) {
  const auto clients = x11_window::clientsFrontToBack(*connection_);
  if (!clients)
    return {};
  const std::vector<std::optional<std::int32_t>> owners =
      x11_window::processIDs(*connection_, *clients);
  std::vector<xcb_window_t> windows;
  for (std::size_t i = 0; i < clients->size(); ++i) {
    if (owners[i] == processIdentifier)
      windows.push_back((*clients)[i]);
  }
  return windows;
}

std::optional<RunningApplication> X11Workspace::runningApplication(std::int32_t processIdentifier) {
  const std::vector<xcb_window_t> windows = windowsOfProcess(processIdentifier);
  if (windows.empty())
    return std::nullopt;
  return applicationOfWindow(windows.front());
}

std::map<std::int32_t, RunningApplication> X11Workspace::runningApplications(
    std::span<const std::int32_t> processIdentifiers) {
  std::map<std::int32_t, std::vector<xcb_window_t>> windows;
  if (const auto clients = x11_window::clientsFrontToBack(*connection_)) {
    const std::vector<std::optional<std::int32_t>> owners =
        x11_window::processIDs(*connection_, *clients);
    for (std::size_t i = 0; i < clients->size(); ++i) {
      if (owners[i] && std::find(processIdentifiers.begin(), processIdentifiers.end(),
                                 *owners[i]) != processIdentifiers.end()) {
        windows[*owners[i]].push_back((*clients)[i]);
      }
    }
  }
  std::vector<xcb_window_t> frontWindows;
  for (const auto& [pid, ofProcess] : windows)
    frontWindows.push_back(ofProcess.front());
  const std::vector<std::optional<std::string>> classNames =
      x11_window::classNames(*connection_, frontWindows);
  std::map<std::int32_t, RunningApplication> applications;
  auto className = classNames.begin();
  for (const auto& [pid, ofProcess] : windows)
    applications.emplace(pid, application(pid, *className++));
  std::lock_guard lock(windowsOfProcessLock_);
  lastWindowsOfProcess_ = std::move(windows);
  return applications;
}

std::optional<Image> X11Workspace::applicationIcon(const RunningApplication& application) {
  std::vector<xcb_window_t> lastWindows;
  {
    std::lock_guard lock(windowsOfProcessLock_);
    if (const auto found = lastWindowsOfProcess_.find(application.processIdentifier);
        found != lastWindowsOfProcess_.end()) {
      lastWindows = found->second;
    }
  }
  // A window found before that has since gone, or changed hands, simply has no icon of this
  // process's any more; the full search below settles it.
  const std::vector<std::optional<std::int32_t>> lastOwners =
      x11_window::processIDs(*connection_, lastWindows);
  for (std::size_t i = 0; i < lastWindows.size(); ++i) {
    if (lastOwners[i] != application.processIdentifier)
      continue;
    if (std::optional<Image> icon = x11_window::icon(*connection_, lastWindows[i], kIconSide))
      return icon;
  }
  for (const xcb_window_t window : windowsOfProcess(application.processIdentifier)) {
    if (std::optional<Image> icon = x11_window::icon(*connection_, window, kIconSide))
      return icon;
  }
  return std::nullopt;
}

bool X11Workspace::reduceMotion() {
  xcb_connection_t* c = connection_->get();
  const std::string selection = "_XSETTINGS_S" + std::to_string(connection_->screenNumber());
  const auto owner = takeReply(xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, connection_->atom(selection)), nullptr));
  if (!owner || owner->owner == XCB_NONE)
    return false;
  const xcb_atom_t settings = connection_->atom("_XSETTINGS_SETTINGS");
  const auto value = takeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, owner->owner, settings, settings, 0, 1 << 16), nullptr));
  if (!value || value->format != 8)
    return false;
  const std::string_view blob(static_cast<const char*>(xcb_get_property_value(value.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
  return xsettingsInteger(blob, "Gtk/EnableAnimations") == 0;
}

}  // namespace glimpse

#include "platform/x11/x11_workspace.h"

#include <xcb/randr.h>

#include <algorithm>

#include "platform/common/process.h"
#include "platform/x11/x11_windows.h"
#include "platform/x11/xsettings.h"
#include "platform/xdg/application_icon.h"
#include "platform/xdg/desktop_entry_registry.h"

namespace glimpse {

namespace {

// Icons are fetched near the size that the helper renders them at.
constexpr int kIconSide = 64;
// How far up from the focus window to look for the client that owns it.
constexpr int kMaximumFocusDepth = 16;

}  // namespace

std::shared_ptr<WorkspacePlatform> makeX11Workspace(std::shared_ptr<X11Connection> connection,
                                                    std::shared_ptr<X11Settings> settings) {
  return X11Workspace::make(std::move(connection), std::move(settings));
}

std::shared_ptr<X11Workspace> X11Workspace::make(std::shared_ptr<X11Connection> connection,
                                                 std::shared_ptr<X11Settings> settings) {
  std::shared_ptr<X11Workspace> workspace(
      new X11Workspace(std::move(connection), std::move(settings)));
  workspace->startWatching();
  return workspace;
}

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection,
                           std::shared_ptr<X11Settings> settings)
    : connection_(std::move(connection)), settings_(std::move(settings)) {}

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
      .terminated = processIsGone(pid)};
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

std::map<std::int32_t, std::vector<xcb_window_t>> X11Workspace::windowsOfProcesses(
    std::span<const std::int32_t> processIdentifiers) {
  std::map<std::int32_t, std::vector<xcb_window_t>> windows;
  const auto clients = x11_window::clientsFrontToBack(*connection_);
  if (!clients)
    return windows;
  const std::vector<std::optional<std::int32_t>> owners =
      x11_window::processIDs(*connection_, *clients);
  for (std::size_t i = 0; i < clients->size(); ++i) {
    if (owners[i] && std::find(processIdentifiers.begin(), processIdentifiers.end(), *owners[i]) !=
                         processIdentifiers.end()) {
      windows[*owners[i]].push_back((*clients)[i]);
    }
  }
  return windows;
}

std::vector<xcb_window_t> X11Workspace::windowsOfProcess(std::int32_t processIdentifier) {
  auto windows = windowsOfProcesses(std::span(&processIdentifier, 1));
  const auto found = windows.find(processIdentifier);
  return found != windows.end() ? std::move(found->second) : std::vector<xcb_window_t>{};
}

std::optional<RunningApplication> X11Workspace::runningApplication(std::int32_t processIdentifier) {
  const std::vector<xcb_window_t> windows = windowsOfProcess(processIdentifier);
  if (windows.empty())
    return std::nullopt;
  return applicationOfWindow(windows.front());
}

std::map<std::int32_t, RunningApplication> X11Workspace::runningApplications(
    std::span<const std::int32_t> processIdentifiers) {
  std::map<std::int32_t, std::vector<xcb_window_t>> windows =
      windowsOfProcesses(processIdentifiers);
  std::vector<xcb_window_t> frontWindows;
  for (const auto& [pid, ofProcess] : windows)
    frontWindows.push_back(ofProcess.front());
  const std::vector<std::optional<std::string>> classNames =
      x11_window::classNames(*connection_, frontWindows);
  std::map<std::int32_t, RunningApplication> applications;
  auto className = classNames.begin();
  for (const auto& [pid, ofProcess] : windows)
    applications.emplace(pid, application(pid, *className++));
  MutexLock lock(windowsOfProcessLock_);
  lastWindowsOfProcess_ = std::move(windows);
  return applications;
}

std::optional<Image> X11Workspace::applicationIcon(const RunningApplication& application) {
  std::vector<xcb_window_t> lastWindows;
  {
    MutexLock lock(windowsOfProcessLock_);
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

std::optional<FileIcon> X11Workspace::iconForFile(const std::string& path) {
  // An application bundle shows the icon that the icon theme has for its identifier.
  const std::optional<std::string> identifier =
      DesktopEntryRegistry(std::nullopt).bundleIdentifier(path);
  if (!identifier)
    return std::nullopt;
  std::vector<std::string> themes;
  if (const std::optional<std::string> settings = settings_->blob()) {
    if (auto theme = xsettingValue(*settings, "Net/IconThemeName");
        theme && std::holds_alternative<std::string>(*theme)) {
      themes.push_back(std::get<std::string>(*theme));
    }
  }
  // The tile shows icons at 16 points on screens of up to two pixels per point: 32 pixels first.
  std::optional<Image> image =
      applicationIconImage(*identifier, IconLookup::ofSession(std::move(themes), 32));
  if (!image)
    return std::nullopt;
  // One point is one pixel on X11.
  const double width = image->width, height = image->height;
  return FileIcon{std::move(*image), width, height, false};
}

bool X11Workspace::reduceMotion() {
  const std::optional<std::string> blob = settings_->blob();
  return blob && xsettingValue(*blob, "Gtk/EnableAnimations") == XSetting{0};
}

}  // namespace glimpse

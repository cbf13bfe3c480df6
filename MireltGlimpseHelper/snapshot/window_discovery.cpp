#include "snapshot/window_discovery.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "image/data_url.h"
#include "image/scale.h"
#include "platform/window_description.h"

namespace glimpse {

namespace {

// Falls back to this scale when the displays cannot be read or none shows the rectangle.
constexpr double kDefaultBackingScale = 2.0;

GlimpseFailure noFrontmostApplication() {
  return {"no_frontmost_application", "There is no frontmost application to capture."};
}
GlimpseFailure excludedApplication() {
  return {"excluded_frontmost_application", "Mirelt cannot capture its own window."};
}
// Without a display there is no desktop to ask, which the message says apart from a desktop
// that gives no list.
GlimpseFailure windowListUnavailable(WindowsPlatform& windows) {
  if (!windows.reachesDisplay())
    return {"window_list_unavailable", "No display can be reached to list its windows."};
  return {"window_list_unavailable", "The desktop did not provide a window list."};
}
GlimpseFailure noEligibleWindow() {
  return {"no_eligible_window",
          "The frontmost application has no visible, shareable layer-0 window."};
}
GlimpseFailure windowUnavailable() {
  return {"window_unavailable", "The requested window disappeared before it could be captured."};
}
GlimpseFailure windowNotEligible() {
  return {"window_not_eligible", "The requested window is no longer visible or shareable."};
}

}  // namespace

std::optional<EligibleWindow> eligibleWindow(const WindowDescription& window) {
  const std::optional<double> layer = numberValue(window, window_key::layer);
  if (!layer || integerValue<std::int64_t>(*layer) != 0)
    return std::nullopt;
  // `!(alpha > 0)` also refuses not-a-number.
  if (const std::optional<double> alpha = numberValue(window, window_key::alpha);
      alpha && !(*alpha > 0))
    return std::nullopt;
  if (const std::optional<double> onscreen = numberValue(window, window_key::isOnscreen);
      onscreen && *onscreen == 0) {
    return std::nullopt;
  }
  if (const std::optional<double> sharing = numberValue(window, window_key::sharingState);
      sharing && integerValue<std::uint32_t>(*sharing) == 0) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> windowID = windowNumber(window);
  if (!windowID)
    return std::nullopt;
  const std::optional<CaptureRect> bounds = boundsValue(window);
  if (!bounds || !(bounds->width >= 2) || !(bounds->height >= 2))
    return std::nullopt;
  return EligibleWindow{*windowID, *bounds};
}

double backingScale(WindowsPlatform& windows, const CaptureRect& rect) {
  const std::optional<std::vector<DisplayDescription>> displays = windows.activeDisplays();
  if (!displays || displays->empty())
    return kDefaultBackingScale;
  const auto display = displayShowingMost(*displays, rect, &DisplayDescription::bounds);
  if (display == displays->end())
    return kDefaultBackingScale;
  return std::max(display->pixelsWide / display->bounds.width, 1.0);
}

WindowDiscovery::WindowDiscovery(WindowsPlatform& windows, WorkspacePlatform& workspace,
                                 PNGEncoder iconEncoder)
    : windows_(windows), workspace_(workspace), iconEncoder_(std::move(iconEncoder)) {}

Result<SelectedWindow> WindowDiscovery::selectFrontmostWindow(
    const std::string& excludedBundleIdentifier) const {
  const std::optional<RunningApplication> application = workspace_.frontmostApplication();
  // Without a window list no window can be chosen; the frontmost application, where the desktop
  // tells it, is still checked first, and a desktop that tells none is not without one.
  if (!windows_.supportsWindowList() && !application)
    return windowListUnavailable(windows_);
  if (!application || application->terminated)
    return noFrontmostApplication();
  if (application->bundleIdentifier == excludedBundleIdentifier)
    return excludedApplication();
  const std::optional<std::vector<WindowDescription>> list = windows_.onScreenWindows();
  if (!list)
    return windowListUnavailable(windows_);

  std::optional<std::pair<EligibleWindow, std::optional<std::string>>> chosen;
  for (const WindowDescription& window : *list) {
    if (ownerPID(window) != application->processIdentifier)
      continue;
    const std::optional<EligibleWindow> eligible = eligibleWindow(window);
    if (!eligible)
      continue;
    std::optional<std::string> title = textValue(window, window_key::name);
    const bool titled = title && !title->empty();
    if (titled || !chosen)
      chosen.emplace(*eligible, std::move(title));
    if (titled)
      break;
  }
  if (!chosen)
    return noEligibleWindow();
  return SelectedWindow{.windowID = chosen->first.windowID,
                        .bounds = chosen->first.bounds,
                        .pid = application->processIdentifier,
                        .sourceAppName = application->localizedName,
                        .sourceBundleIdentifier = application->bundleIdentifier,
                        .sourceAppIconDataURL = appIconDataURL(*application),
                        .sourceWindowTitle = std::move(chosen->second)};
}

Result<SelectedWindow> WindowDiscovery::selectWindow(
    std::uint32_t withID, const std::string& excludedBundleIdentifier) const {
  const std::optional<std::vector<WindowDescription>> list = windows_.onScreenWindows();
  if (!list)
    return windowListUnavailable(windows_);
  const WindowDescription* window = findWindow(*list, withID);
  if (window == nullptr)
    return windowUnavailable();
  const std::optional<EligibleWindow> eligible = eligibleWindow(*window);
  const std::optional<std::int32_t> pid = ownerPID(*window);
  if (!eligible || !pid)
    return windowNotEligible();
  const std::optional<RunningApplication> application = runningOwner(*pid);
  if (!application)
    return windowNotEligible();
  if (application->bundleIdentifier == excludedBundleIdentifier)
    return excludedApplication();
  return SelectedWindow{.windowID = withID,
                        .bounds = eligible->bounds,
                        .pid = pid,
                        .sourceAppName = application->localizedName,
                        .sourceBundleIdentifier = application->bundleIdentifier,
                        .sourceAppIconDataURL = appIconDataURL(*application),
                        .sourceWindowTitle = textValue(*window, window_key::name)};
}

Result<std::vector<WindowListEntry>> WindowDiscovery::listVisibleWindows(
    const std::string& excludedBundleIdentifier) const {
  const std::optional<std::vector<WindowDescription>> list = windows_.onScreenWindows();
  if (!list)
    return windowListUnavailable(windows_);
  // The owners of every eligible window, looked up together.
  std::vector<std::int32_t> owners;
  for (const WindowDescription& window : *list) {
    if (const std::optional<std::int32_t> pid = ownerPID(window); pid && eligibleWindow(window))
      owners.push_back(*pid);
  }
  const std::map<std::int32_t, RunningApplication> applications =
      workspace_.runningApplications(owners);
  std::vector<WindowListEntry> entries;
  std::set<std::string> seenKeys;
  std::map<std::string, std::string> icons;
  for (const WindowDescription& window : *list) {
    if (entries.size() >= kMaximumListedWindows)
      break;
    const std::optional<EligibleWindow> eligible = eligibleWindow(window);
    const std::optional<std::int32_t> pid = eligible ? ownerPID(window) : std::nullopt;
    if (!pid)
      continue;
    // An application whose process has ended is no application, as for runningOwner.
    const auto found = applications.find(*pid);
    const RunningApplication* application =
        found == applications.end() || found->second.terminated ? nullptr : &found->second;
    const std::optional<std::string> bundleIdentifier =
        application ? application->bundleIdentifier : std::nullopt;
    if (bundleIdentifier == excludedBundleIdentifier)
      continue;
    const std::string key = bundleIdentifier.value_or("pid:" + std::to_string(*pid));
    if (seenKeys.insert(key).second && application) {
      if (std::optional<std::string> icon = appIconDataURL(*application))
        icons.emplace(key, std::move(*icon));
    }
    const auto icon = icons.find(key);
    entries.push_back(WindowListEntry{
        .windowID = eligible->windowID,
        .appName = application ? application->localizedName : std::nullopt,
        .bundleIdentifier = bundleIdentifier,
        .windowTitle = textValue(window, window_key::name),
        .appIconDataURL =
            icon == icons.end() ? std::nullopt : std::optional<std::string>(icon->second),
        .pid = pid,
        .bounds = windowBounds(eligible->bounds)});
  }
  return entries;
}

std::optional<RunningApplication> WindowDiscovery::runningOwner(std::int32_t pid) const {
  std::optional<RunningApplication> application = workspace_.runningApplication(pid);
  if (application && application->terminated)
    return std::nullopt;
  return application;
}

std::optional<std::string> WindowDiscovery::appIconDataURL(
    const RunningApplication& application) const {
  if (!application.bundleLocation)
    return std::nullopt;
  const std::optional<Image> icon = workspace_.applicationIcon(application);
  if (!icon || icon->empty())
    return std::nullopt;
  // The data URL depends on the icon's pixels only: the same pixels are not scaled and encoded
  // again.
  const IconFingerprint fingerprint{
      icon->width, icon->height,
      std::hash<std::string_view>{}(std::string_view(
          reinterpret_cast<const char*>(icon->pixels.data()), icon->pixels.size()))};
  {
    MutexLock lock(iconCacheLock_);
    if (const auto cached = iconCache_.find(fingerprint); cached != iconCache_.end())
      return cached->second;
  }
  const Image scaled = scaleImage(*icon, kAppIconSide, kAppIconSide);
  const Result<std::vector<std::uint8_t>> png = iconEncoder_(scaled);
  std::optional<std::string> url;
  if (png.ok() && png->size() <= kMaximumAppIconPNGBytes)
    url = dataURL("image/png", *png);
  MutexLock lock(iconCacheLock_);
  if (iconCache_.size() >= kMaximumCachedIcons)
    iconCache_.clear();
  iconCache_.emplace(fingerprint, url);
  return url;
}

}  // namespace glimpse

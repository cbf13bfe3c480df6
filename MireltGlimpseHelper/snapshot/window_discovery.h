#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/emitter.h"
#include "core/result.h"
#include "dispatch/mutex.h"
#include "image/png_encoder.h"
#include "platform/capture.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// A window that may be captured: its number and bounds (global points, top-left origin).
struct EligibleWindow {
  std::uint32_t windowID = 0;
  CaptureRect bounds;

  friend bool operator==(const EligibleWindow&, const EligibleWindow&) = default;
};

// The window chosen for one snapshot.
struct SelectedWindow {
  std::uint32_t windowID = 0;
  CaptureRect bounds;
  // The owning process of a window of the list; nothing for the picked window, whose process
  // and bounds are unknown.
  std::optional<std::int32_t> pid;
  std::optional<std::string> sourceAppName;
  std::optional<std::string> sourceBundleIdentifier;
  std::optional<std::string> sourceAppIconDataURL;
  std::optional<std::string> sourceWindowTitle;

  friend bool operator==(const SelectedWindow&, const SelectedWindow&) = default;
};

// `rect` as the events write a window's bounds.
inline WindowBounds windowBounds(const CaptureRect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

// A listing holds at most this many windows.
inline constexpr std::size_t kMaximumListedWindows = 50;
// Icons are rendered at this size, and dropped when their PNG is larger than the limit.
inline constexpr int kAppIconSide = 64;
inline constexpr std::size_t kMaximumAppIconPNGBytes = 128'000;

// The pair (number, bounds) when `window` is a visible, shareable layer-0 window of at least
// 2 × 2 points; nothing otherwise.
std::optional<EligibleWindow> eligibleWindow(const WindowDescription& window);

// The pixels per point of the display that shows most of `rect`: 2.0 when the displays cannot
// be read or none overlaps it, never less than 1.0.
double backingScale(WindowsPlatform& windows, const CaptureRect& rect);

// Chooses and lists windows for snapshots. Holds no state between calls: each call reads the
// window list and the applications afresh. Windows of the application whose bundle identifier
// is `excludedBundleIdentifier` are refused or skipped.
class WindowDiscovery {
 public:
  // Icons are encoded with `iconEncoder`. The areas outlive the discovery.
  WindowDiscovery(WindowsPlatform& windows, WorkspacePlatform& workspace,
                  PNGEncoder iconEncoder = encodePNG);

  // The frontmost application's front titled eligible window, else its front untitled one.
  Result<SelectedWindow> selectFrontmostWindow(const std::string& excludedBundleIdentifier) const;
  // The window with this number, whichever application owns it.
  Result<SelectedWindow> selectWindow(std::uint32_t withID,
                                      const std::string& excludedBundleIdentifier) const;
  // The eligible windows front to back, at most kMaximumListedWindows.
  Result<std::vector<WindowListEntry>> listVisibleWindows(
      const std::string& excludedBundleIdentifier) const;
  // The running application of process `pid`: none when the platform knows none, or when the
  // process it names has ended (a stale or remote claim). The one owner rule of every path.
  std::optional<RunningApplication> runningOwner(std::int32_t pid) const;
  // The application's icon as a 64 × 64 PNG data URL; nothing when it has no icon or the PNG
  // would be larger than kMaximumAppIconPNGBytes.
  std::optional<std::string> appIconDataURL(const RunningApplication& application) const;

 private:
  // An icon's size and a hash of its pixels.
  using IconFingerprint = std::tuple<int, int, std::size_t>;
  // Enough for every application on a desktop; the cache starts afresh beyond it.
  static constexpr std::size_t kMaximumCachedIcons = 64;

  WindowsPlatform& windows_;
  WorkspacePlatform& workspace_;
  PNGEncoder iconEncoder_;
  // Data URLs (or nothing, for icons whose PNG is too large) of icons encoded before.
  mutable Mutex iconCacheLock_;
  mutable std::map<IconFingerprint, std::optional<std::string>> iconCache_
      GLIMPSE_GUARDED_BY(iconCacheLock_);
};

}  // namespace glimpse

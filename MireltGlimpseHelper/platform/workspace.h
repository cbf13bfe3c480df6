#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dispatch/queue.h"
#include "image/image.h"

namespace glimpse {

// What the helper reads of a running application.
struct RunningApplication {
  std::int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  // Where the application lives on disk; an application without one has no icon.
  std::optional<std::string> bundleLocation;
  bool terminated = false;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// An icon as the desktop shows it for a file.
struct FileIcon {
  Image image;
  // Size in points.
  double width = 0;
  double height = 0;
  // A template image: a monochrome shape that the desktop tints, not the picture of an app.
  bool isTemplate = false;
};

// Removes a notification observer when the last copy is released.
using ObservationToken = std::shared_ptr<void>;

// The desktop session: applications, their icons, settings and notifications.
// Callable from any thread.
class WorkspacePlatform {
 public:
  virtual ~WorkspacePlatform() = default;

  // The application that has the user's focus, if any.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // The running application with this process identifier, if any.
  virtual std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) = 0;
  // The running applications of several processes at once, keyed by process identifier (a
  // process without one is left out). Platforms that can look them up together override this.
  virtual std::map<std::int32_t, RunningApplication> runningApplications(
      std::span<const std::int32_t> processIdentifiers) {
    std::map<std::int32_t, RunningApplication> applications;
    for (const std::int32_t processIdentifier : processIdentifiers) {
      if (std::optional<RunningApplication> application = runningApplication(processIdentifier))
        applications.emplace(processIdentifier, std::move(*application));
    }
    return applications;
  }
  // The application's icon at its best available size; nothing when it has none.
  virtual std::optional<Image> applicationIcon(const RunningApplication& application) = 0;

  // The icon that the desktop shows for the file or bundle at `path`; nothing when it has none.
  virtual std::optional<FileIcon> iconForFile(const std::string& path) = 0;

  // Whether the user asked for reduced motion: animations become plain fades or none.
  virtual bool reduceMotion() = 0;

  // `onChange` runs on `queue` each time the active Space (virtual desktop) changes, until the
  // token is released.
  virtual ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue,
                                                     Task onChange) = 0;
  // `onChange` runs on `queue` each time displays are added, removed or rearranged.
  virtual ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) = 0;
};

}  // namespace glimpse

#pragma once

#include <map>

#include "dispatch/mutex.h"
#include "platform/observer_list.h"
#include "platform/workspace.h"

namespace glimpse {

// A scripted desktop session: running applications with icons, the frontmost one, the
// reduce-motion setting, and notifications that tests fire.
class SimWorkspace : public WorkspacePlatform {
 public:
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override;
  std::optional<Image> applicationIcon(const RunningApplication& application) override;
  std::optional<FileIcon> iconForFile(const std::string& path) override;
  bool reduceMotion() override;
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override;
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override;

  // Adds (or replaces) the application with this process identifier, with its icon if any.
  void addApplication(const RunningApplication& application,
                      std::optional<Image> icon = std::nullopt);
  void setFrontmostApplication(std::optional<RunningApplication> application);
  void setReduceMotion(bool reduceMotion);
  void setFileIcon(const std::string& path, std::optional<FileIcon> icon);
  // How often the icon of this process was asked for.
  int iconRequests(std::int32_t processIdentifier) const;

  // Queues each live observer's callback on its queue.
  void postActiveSpaceChange();
  void postDisplayChange();

 private:
  mutable Mutex mutex_;
  std::map<std::int32_t, std::pair<RunningApplication, std::optional<Image>>> applications_
      GLIMPSE_GUARDED_BY(mutex_);
  std::optional<RunningApplication> frontmost_ GLIMPSE_GUARDED_BY(mutex_);
  std::map<std::string, FileIcon> fileIcons_ GLIMPSE_GUARDED_BY(mutex_);
  bool reduceMotion_ GLIMPSE_GUARDED_BY(mutex_) = false;
  std::map<std::int32_t, int> iconRequests_ GLIMPSE_GUARDED_BY(mutex_);
  ObserverList spaceObservers_;
  ObserverList displayObservers_;
};

}  // namespace glimpse

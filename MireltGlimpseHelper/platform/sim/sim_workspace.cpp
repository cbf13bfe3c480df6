/*
 * Keeps a scripted session in maps and plain fields behind one mutex: setters replace the state,
 * and queries return copies of it. The frontmost application is stored apart from the application
 * map, so setting it does not make runningApplication find it. Observers live in two lists of
 * their own, and the post methods notify them without holding mutex_.
 */
#include "platform/sim/sim_workspace.h"

namespace glimpse {

std::optional<RunningApplication> SimWorkspace::frontmostApplication() {
  MutexLock lock(mutex_);
  return frontmost_;
}

std::optional<RunningApplication> SimWorkspace::runningApplication(std::int32_t processIdentifier) {
  MutexLock lock(mutex_);
  const auto found = applications_.find(processIdentifier);
  if (found == applications_.end())
    return std::nullopt;
  return found->second.first;
}

std::optional<Image> SimWorkspace::applicationIcon(const RunningApplication& application) {
  MutexLock lock(mutex_);
  // Counted before the lookup, so requests for an unknown process count as well. Only the process
  // identifier matters; the other fields of the argument are ignored.
  ++iconRequests_[application.processIdentifier];
  const auto found = applications_.find(application.processIdentifier);
  if (found == applications_.end())
    return std::nullopt;
  // Empty too when the application is known but was added without an icon.
  return found->second.second;
}

std::optional<FileIcon> SimWorkspace::iconForFile(const std::string& path) {
  MutexLock lock(mutex_);
  const auto found = fileIcons_.find(path);
  if (found == fileIcons_.end())
    return std::nullopt;
  return found->second;
}

void SimWorkspace::setFileIcon(const std::string& path, std::optional<FileIcon> icon) {
  MutexLock lock(mutex_);
  // Passing no icon removes the entry, after which iconForFile returns nothing for that exact
  // path.
  if (icon) {
    fileIcons_[path] = std::move(*icon);
  } else {
    fileIcons_.erase(path);
  }
}

bool SimWorkspace::reduceMotion() {
  MutexLock lock(mutex_);
  return reduceMotion_;
}

ObservationToken SimWorkspace::observeActiveSpaceChanges(std::shared_ptr<Queue> queue,
                                                         Task onChange) {
  return spaceObservers_.add(std::move(queue), std::move(onChange));
}

ObservationToken SimWorkspace::observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) {
  return displayObservers_.add(std::move(queue), std::move(onChange));
}

void SimWorkspace::addApplication(const RunningApplication& application,
                                  std::optional<Image> icon) {
  MutexLock lock(mutex_);
  applications_[application.processIdentifier] = {application, std::move(icon)};
}

void SimWorkspace::setFrontmostApplication(std::optional<RunningApplication> application) {
  MutexLock lock(mutex_);
  frontmost_ = std::move(application);
}

void SimWorkspace::setReduceMotion(bool reduceMotion) {
  MutexLock lock(mutex_);
  reduceMotion_ = reduceMotion;
}

int SimWorkspace::iconRequests(std::int32_t processIdentifier) const {
  MutexLock lock(mutex_);
  // A find instead of operator[], which would insert an entry and cannot be used in a const
  // method.
  const auto found = iconRequests_.find(processIdentifier);
  return found == iconRequests_.end() ? 0 : found->second;
}

void SimWorkspace::postActiveSpaceChange() {
  spaceObservers_.notify();
}

void SimWorkspace::postDisplayChange() {
  displayObservers_.notify();
}

}  // namespace glimpse

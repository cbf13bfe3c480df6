#include "platform/sim/sim_workspace.h"

namespace glimpse {

std::optional<RunningApplication> SimWorkspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::optional<RunningApplication> SimWorkspace::runningApplication(std::int32_t processIdentifier) {
  std::lock_guard lock(mutex_);
  const auto found = applications_.find(processIdentifier);
  if (found == applications_.end())
    return std::nullopt;
  return found->second.first;
}

std::optional<Image> SimWorkspace::applicationIcon(const RunningApplication& application) {
  std::lock_guard lock(mutex_);
  ++iconRequests_[application.processIdentifier];
  const auto found = applications_.find(application.processIdentifier);
  if (found == applications_.end())
    return std::nullopt;
  return found->second.second;
}

bool SimWorkspace::reduceMotion() {
  std::lock_guard lock(mutex_);
  return reduceMotion_;
}

ObservationToken SimWorkspace::observeActiveSpaceChanges(std::shared_ptr<Queue> queue,
                                                         Task onChange) {
  return observe(spaceObservers_, std::move(queue), std::move(onChange));
}

ObservationToken SimWorkspace::observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) {
  return observe(displayObservers_, std::move(queue), std::move(onChange));
}

void SimWorkspace::addApplication(const RunningApplication& application,
                                  std::optional<Image> icon) {
  std::lock_guard lock(mutex_);
  applications_[application.processIdentifier] = {application, std::move(icon)};
}

void SimWorkspace::setFrontmostApplication(std::optional<RunningApplication> application) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(application);
}

void SimWorkspace::setReduceMotion(bool reduceMotion) {
  std::lock_guard lock(mutex_);
  reduceMotion_ = reduceMotion;
}

int SimWorkspace::iconRequests(std::int32_t processIdentifier) const {
  std::lock_guard lock(mutex_);
  const auto found = iconRequests_.find(processIdentifier);
  return found == iconRequests_.end() ? 0 : found->second;
}

void SimWorkspace::postActiveSpaceChange() {
  post(spaceObservers_);
}

void SimWorkspace::postDisplayChange() {
  post(displayObservers_);
}

ObservationToken SimWorkspace::observe(std::vector<std::weak_ptr<Observer>>& list,
                                       std::shared_ptr<Queue> queue, Task onChange) {
  auto observer = std::make_shared<Observer>(Observer{std::move(queue), std::move(onChange)});
  std::lock_guard lock(mutex_);
  list.push_back(observer);
  return observer;
}

void SimWorkspace::post(std::vector<std::weak_ptr<Observer>>& list) {
  std::vector<std::shared_ptr<Observer>> live;
  {
    std::lock_guard lock(mutex_);
    for (const std::weak_ptr<Observer>& weak : list) {
      if (std::shared_ptr<Observer> observer = weak.lock())
        live.push_back(std::move(observer));
    }
  }
  for (const std::shared_ptr<Observer>& observer : live) {
    std::weak_ptr<Observer> weak = observer;
    observer->queue->async([weak] {
      if (std::shared_ptr<Observer> current = weak.lock())
        current->onChange();
    });
  }
}

}  // namespace glimpse

/*
 * Answers window and display queries from lists that the setters fill, with one mutex around the
 * lists and the read counter. Queries return copies, so a result already handed out does not
 * change when a setter runs later. With listsWindows false both window queries return nothing,
 * while activeDisplays still answers.
 */
#include "platform/sim/sim_windows.h"

#include <algorithm>

namespace glimpse {

namespace {

// A double holds each 32-bit integer exactly, so plain equality is enough. A missing number, or
// one stored as another type, matches no window.
bool hasNumber(const WindowDescription& window, std::uint32_t windowID) {
  const auto entry = window.find(window_key::number);
  return entry != window.end() && std::holds_alternative<double>(entry->second) &&
         std::get<double>(entry->second) == windowID;
}

}  // namespace

std::optional<std::vector<WindowDescription>> SimWindows::onScreenWindows() {
  MutexLock lock(mutex_);
  // Counted before the listsWindows check, so reads that return nothing count too.
  ++windowListReads_;
  if (!listsWindows)
    return std::nullopt;
  return onScreen_;
}

std::optional<WindowDescription> SimWindows::windowDescription(std::uint32_t windowID) {
  MutexLock lock(mutex_);
  if (!listsWindows)
    return std::nullopt;
  // An unset on-screen list is skipped, and off-screen windows are still found. If both lists hold
  // the number, the on-screen entry wins.
  for (const auto* list : {onScreen_ ? &*onScreen_ : nullptr, &offScreen_}) {
    if (!list)
      continue;
    const auto found = std::find_if(list->begin(), list->end(), [&](const WindowDescription& w) {
      return hasNumber(w, windowID);
    });
    if (found != list->end())
      return *found;
  }
  return std::nullopt;
}

std::optional<std::vector<DisplayDescription>> SimWindows::activeDisplays() {
  MutexLock lock(mutex_);
  return displays_;
}

void SimWindows::setOnScreenWindows(std::optional<std::vector<WindowDescription>> windows) {
  MutexLock lock(mutex_);
  onScreen_ = std::move(windows);
}

void SimWindows::addOffScreenWindow(WindowDescription window) {
  MutexLock lock(mutex_);
  offScreen_.push_back(std::move(window));
}

void SimWindows::setDisplays(std::optional<std::vector<DisplayDescription>> displays) {
  MutexLock lock(mutex_);
  displays_ = std::move(displays);
}

int SimWindows::windowListReads() const {
  MutexLock lock(mutex_);
  return windowListReads_;
}

WindowDescription simWindow(std::uint32_t windowID, std::int32_t ownerPID,
                            const CaptureRect& bounds, std::optional<std::string> title) {
  // Numbers are stored as doubles, the one type that hasNumber accepts.
  WindowDescription window = {{window_key::layer, 0.0},
                              {window_key::alpha, 1.0},
                              {window_key::isOnscreen, 1.0},
                              {window_key::sharingState, 1.0},
                              {window_key::number, static_cast<double>(windowID)},
                              {window_key::bounds, boundsDictionary(bounds)},
                              {window_key::ownerPID, static_cast<double>(ownerPID)}};
  // Without a title the name key is absent rather than empty.
  if (title)
    window.emplace(window_key::name, std::move(*title));
  return window;
}

}  // namespace glimpse

/*
 * Tracks, for each thread, the label of the queue whose work it runs. CurrentQueueScope sets the
 * pointer and later restores the previous one, so scopes can nest, and assertOnQueue uses it to
 * name the caller's queue before aborting.
 */
#include "dispatch/queue.h"

#include <cstdio>
#include <cstdlib>

namespace glimpse {

namespace {

thread_local const std::string* runningLabel = nullptr;

}  // namespace

std::string queueLabel(const std::string& suffix) {
  return std::string(GLIMPSE_QUEUE_LABEL_PREFIX) + "." + suffix;
}

const std::string& currentQueueLabel() {
  // Gives the returned reference something to refer to outside any scope.
  static const std::string none;
  return runningLabel != nullptr ? *runningLabel : none;
}

CurrentQueueScope::CurrentQueueScope(const std::string& label) : previous_(runningLabel) {
  runningLabel = &label;
}

CurrentQueueScope::~CurrentQueueScope() {
  runningLabel = previous_;
}

void assertOnQueue(const Queue& queue, const char* file, int line) {
  if (queue.isCurrent())
    return;
  const std::string& current = currentQueueLabel();
  std::fprintf(stderr, "[mirelt-glimpse-helper] %s:%d belongs to queue %s, called on %s\n", file,
               line, queue.label().c_str(),
               current.empty() ? "a thread of no queue" : current.c_str());
  std::abort();
}

}  // namespace glimpse

#pragma once

#include <memory>
#include <vector>

#include "dispatch/mutex.h"
#include "dispatch/queue.h"
#include "platform/workspace.h"

namespace glimpse {

// The observers of one notification: each callback runs on its own queue every time the
// notification fires, until its token is released. Callable from any thread.
class ObserverList {
 public:
  ObservationToken add(std::shared_ptr<Queue> queue, Task onChange) {
    auto observer = std::make_shared<Observer>(Observer{std::move(queue), std::move(onChange)});
    MutexLock lock(mutex_);
    observers_.push_back(observer);
    return observer;
  }

  // Queues each live observer's callback on its queue; one whose token is released before the
  // callback runs is skipped.
  void notify() {
    std::vector<std::shared_ptr<Observer>> live;
    {
      MutexLock lock(mutex_);
      std::erase_if(observers_, [](const std::weak_ptr<Observer>& o) { return o.expired(); });
      for (const std::weak_ptr<Observer>& weak : observers_) {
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

 private:
  struct Observer {
    std::shared_ptr<Queue> queue;
    Task onChange;
  };

  Mutex mutex_;
  std::vector<std::weak_ptr<Observer>> observers_ GLIMPSE_GUARDED_BY(mutex_);
};

}  // namespace glimpse

#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dispatch/once_callback.h"
#include "dispatch/queue.h"

namespace glimpse {

// Returns a callable that runs `body(owner, arguments...)` while `owner` is alive and does
// nothing once it is gone. `body` is a lambda taking `Owner&` first, or a member function of
// `Owner`. This is how a callback that may outlive its owner refers to it.
template <class Owner, class Body>
auto bindWeak(std::weak_ptr<Owner> owner, Body body) {
  return [owner = std::move(owner), body = std::move(body)](auto&&... arguments) mutable {
    if (std::shared_ptr<Owner> alive = owner.lock())
      std::invoke(body, *alive, std::forward<decltype(arguments)>(arguments)...);
  };
}

// Returns a callable that hands a copy of its arguments to `callback` on `queue`: for
// completions that arrive on one queue and are handled on another.
template <class Callback>
auto replyOn(std::shared_ptr<Queue> queue, Callback callback) {
  return [queue = std::move(queue), callback = std::move(callback)](auto... arguments) {
    queue->async([callback, arguments = std::make_tuple(std::move(arguments)...)]() mutable {
      std::apply(callback, std::move(arguments));
    });
  };
}

// Runs `callback(arguments...)` later on `queue`, for an answer known at once: it still arrives
// later, as every completion does. `callback` may be move-only.
template <class Callback, class... Arguments>
void postReply(Queue& queue, Callback callback, Arguments... arguments) {
  queue.async(onceTask([callback = std::move(callback),
                        arguments = std::make_tuple(std::move(arguments)...)]() mutable {
    std::apply(std::move(callback), std::move(arguments));
  }));
}

// Runs `work` on `workQueue`, then `reply` with its result on `replyQueue` (with no argument when
// `work` returns nothing). Either may be move-only, such as a once-only completion.
template <class Work, class Reply>
void postAndReply(Queue& workQueue, Work work, std::shared_ptr<Queue> replyQueue, Reply reply) {
  workQueue.async(onceTask([work = std::move(work), replyQueue = std::move(replyQueue),
                            reply = std::move(reply)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      replyQueue->async(onceTask(std::move(reply)));
    } else {
      replyQueue->async(onceTask([reply = std::move(reply), result = work()]() mutable {
        std::invoke(std::move(reply), std::move(result));
      }));
    }
  }));
}

}  // namespace glimpse

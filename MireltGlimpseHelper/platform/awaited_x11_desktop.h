#pragma once

#include <functional>
#include <memory>

#include "core/result.h"
#include "dispatch/mutex.h"
#include "dispatch/queue.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"

namespace glimpse {

// An X server that did not answer at start-up, for the modes that wait for the desktop: it is
// looked for again on a queue of its own, once a second (an attempt that meets a silent server
// takes the connection's own 3-second deadline first), until it answers. Until then the areas
// answer as the headless ones do; from then on they are the X server's. What was registered
// before (an observer, a tap, a key monitor) stays with the headless area and must be asked for
// again: the Escape monitor, the one mode that waits, makes its tap anew at each check.
class AwaitedX11Desktop : public std::enable_shared_from_this<AwaitedX11Desktop> {
 public:
  using Open = std::function<Result<std::unique_ptr<X11Desktop>>()>;
  static constexpr Duration kAttemptInterval = std::chrono::seconds(1);

  static std::shared_ptr<AwaitedX11Desktop> make(Dispatcher& dispatcher, Open open);
  ~AwaitedX11Desktop();

  std::shared_ptr<PermissionsPlatform> permissions();
  std::shared_ptr<WindowsPlatform> windows();
  std::shared_ptr<WorkspacePlatform> workspace();
  std::shared_ptr<EventsPlatform> events();

 private:
  // An area that follows the X server once it answered; each holds the desktop.
  template <typename Proxy, typename Area>
  std::shared_ptr<Area> proxy(std::shared_ptr<Area> (X11Desktop::*make)(),
                              std::shared_ptr<Area> AwaitedX11Desktop::*cache);
  // The X server's area, made on first use once the server answered; nothing before.
  template <typename Area>
  std::shared_ptr<Area> connected(std::shared_ptr<Area> (X11Desktop::*make)(),
                                  std::shared_ptr<Area> AwaitedX11Desktop::*cache);

  AwaitedX11Desktop(std::shared_ptr<Queue> queue, Open open);
  void start();
  void attempt();

  const std::shared_ptr<Queue> queue_;
  const Open open_;
  TimerHandle attempts_;
  Mutex mutex_;
  std::unique_ptr<X11Desktop> desktop_ GLIMPSE_GUARDED_BY(mutex_);
  std::shared_ptr<PermissionsPlatform> permissions_ GLIMPSE_GUARDED_BY(mutex_);
  std::shared_ptr<WindowsPlatform> windows_ GLIMPSE_GUARDED_BY(mutex_);
  std::shared_ptr<WorkspacePlatform> workspace_ GLIMPSE_GUARDED_BY(mutex_);
  std::shared_ptr<EventsPlatform> events_ GLIMPSE_GUARDED_BY(mutex_);
};

}  // namespace glimpse

/*
 * Turns compositor and sway events into two kinds of observer notice, one for the active workspace
 * and one for the displays. The first observer builds the watcher, which takes stock of outputs
 * and virtual desktops on the caller's thread and then starts a thread of its own. Wayland
 * callbacks on that thread record changes in flags, which the loop turns into notices after a
 * dispatch, while sway's events notify directly. No lock guards the watcher's state: the
 * constructor is done with it before the thread starts, and the destructor joins the thread before
 * releasing it.
 */
#include "platform/wayland/wayland_changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/trace.h"
#include "plasma-virtual-desktop-client.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handle.h"
#include "xdg-output-client.h"

namespace glimpse {

// The thread and the connections behind WaylandWorkspaceChanges. Output events set `changed_`
// while the thread dispatches; one batch of them (a mode change brings several) is one
// notification.
class WaylandChangeWatcher {
 public:
  WaylandChangeWatcher(ObserverList& spaces, ObserverList& displays)
      : spaces_(spaces), displays_(displays) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    connection_ = WaylandConnection::open();
    // The output manager is bound through the connection's own registry, so it exists before the
    // second registry announces the outputs and global() needs it. Version 2 is the cap because
    // from version 3 xdg-output deprecates its own `done`, on which xdgDone relies.
    if (connection_) {
      outputManager_.reset(
          connection_->bind<zxdg_output_manager_v1>(zxdg_output_manager_v1_interface, 2));
      // A second registry announces every global again, this time to this class's listener.
      registry_.reset(wl_display_get_registry(connection_->display()));
      wl_registry_add_listener(registry_, &kRegistryListener, this);
      // The outputs and virtual desktops as they are now, then their first descriptions (a
      // desktop's after the manager has named it): not a change.
      if (!connection_->roundtrip() || !connection_->roundtrip() || !connection_->roundtrip()) {
        trace("wayland", "the compositor did not describe its outputs; display changes unseen");
        release();
      }
    }
    changed_ = false;
    watching_ = true;
    if (SwayIPC::available())
      subscription_ = SwayIPC::subscribe(R"(["workspace"])");
    thread_ = std::thread([this] { run(); });
  }

  ~WaylandChangeWatcher() {
    // An eventfd takes an eight-byte count; a nonzero one makes wake_ readable and so ends a poll
    // that has no timeout.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    release();
    if (subscription_ >= 0)
      ::close(subscription_);
    ::close(wake_);
  }

  WaylandChangeWatcher(const WaylandChangeWatcher&) = delete;
  WaylandChangeWatcher& operator=(const WaylandChangeWatcher&) = delete;

 private:
  // Held by pointer in outputs_, because the listeners keep its address as their data and the
  // vector may move its elements when it grows.
  struct Output {
    WaylandChangeWatcher* watcher = nullptr;
    std::uint32_t name = 0;
    WaylandHandle<wl_output> output;
    // Declared after `output` so that it is destroyed first; empty when the compositor offers no
    // output manager.
    WaylandHandle<zxdg_output_v1> xdgOutput;
  };

  struct Desktop {
    WaylandChangeWatcher* watcher = nullptr;
    std::string id;
    // Not an owning handle: whoever erases a Desktop must destroy its proxy as well, as
    // desktopRemoved and release() do.
    org_kde_plasma_virtual_desktop* proxy = nullptr;
  };

  struct Listeners {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
      auto& watcher = *static_cast<WaylandChangeWatcher*>(data);
      if (std::string_view(interface) == org_kde_plasma_virtual_desktop_management_interface.name &&
          !watcher.desktopManager_) {
        watcher.desktopManager_ =
            static_cast<org_kde_plasma_virtual_desktop_management*>(wl_registry_bind(
                registry, name, &org_kde_plasma_virtual_desktop_management_interface, 1));
        org_kde_plasma_virtual_desktop_management_add_listener(watcher.desktopManager_,
                                                               &kDesktopManagerListener, &watcher);
        return;
      }
      if (std::string_view(interface) != wl_output_interface.name)
        return;
      auto output = std::make_unique<Output>(Output{.watcher = &watcher, .name = name});
      // Version 2 brings `done` and `scale`. An offer of 4 is bound at 2 and an offer of 1 at 1,
      // since a bind above the offered version is a protocol error.
      output->output.reset(static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u))));
      wl_output_add_listener(output->output, &kOutputListener, output.get());
      if (watcher.outputManager_) {
        output->xdgOutput.reset(
            zxdg_output_manager_v1_get_xdg_output(watcher.outputManager_, output->output));
        zxdg_output_v1_add_listener(output->xdgOutput, &kXdgOutputListener, output.get());
      }
      watcher.outputs_.push_back(std::move(output));
      watcher.markChanged();
    }
    static void globalRemove(void* data, wl_registry*, std::uint32_t name) {
      auto& watcher = *static_cast<WaylandChangeWatcher*>(data);
      const auto removed = std::erase_if(
          watcher.outputs_, [name](const auto& output) { return output->name == name; });
      if (removed > 0)
        watcher.markChanged();
    }
    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {}
    static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void scale(void*, wl_output*, std::int32_t) {}
    static void text(void*, wl_output*, const char*) {}
    // Each description of an output ends with `done`.
    static void outputDone(void* data, wl_output*) {
      static_cast<Output*>(data)->watcher->markChanged();
    }
    static void logicalPoint(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
    static void xdgText(void*, zxdg_output_v1*, const char*) {}
    static void xdgDone(void* data, zxdg_output_v1*) {
      static_cast<Output*>(data)->watcher->markChanged();
    }
    static void desktopCreated(void* data, org_kde_plasma_virtual_desktop_management* manager,
                               const char* id, std::uint32_t) {
      auto& watcher = *static_cast<WaylandChangeWatcher*>(data);
      auto desktop = std::make_unique<Desktop>(Desktop{.watcher = &watcher, .id = id});
      desktop->proxy = org_kde_plasma_virtual_desktop_management_get_virtual_desktop(manager, id);
      org_kde_plasma_virtual_desktop_add_listener(desktop->proxy, &kDesktopListener, desktop.get());
      watcher.desktops_.push_back(std::move(desktop));
    }
    static void desktopRemoved(void* data, org_kde_plasma_virtual_desktop_management*,
                               const char* id) {
      std::erase_if(static_cast<WaylandChangeWatcher*>(data)->desktops_, [id](const auto& desktop) {
        if (desktop->id != id)
          return false;
        org_kde_plasma_virtual_desktop_destroy(desktop->proxy);
        return true;
      });
    }
    static void desktopsDone(void*, org_kde_plasma_virtual_desktop_management*) {}
    static void rows(void*, org_kde_plasma_virtual_desktop_management*, std::uint32_t) {}
    static void desktopText(void*, org_kde_plasma_virtual_desktop*, const char*) {}
    static void desktopEvent(void*, org_kde_plasma_virtual_desktop*) {}
    // A switch also tells the old desktop that it was deactivated; that event goes to
    // desktopEvent, so only the newly active desktop sets the flag.
    static void activated(void* data, org_kde_plasma_virtual_desktop*) {
      WaylandChangeWatcher& watcher = *static_cast<Desktop*>(data)->watcher;
      if (watcher.watching_)
        watcher.spaceChanged_ = true;
    }
  };
  // Entries follow the protocol's event order, and events of no interest still get an empty
  // function, because libwayland aborts on an event whose entry is null.
  static constexpr org_kde_plasma_virtual_desktop_management_listener kDesktopManagerListener{
      Listeners::desktopCreated, Listeners::desktopRemoved, Listeners::desktopsDone,
      Listeners::rows};
  static constexpr org_kde_plasma_virtual_desktop_listener kDesktopListener{
      Listeners::desktopText,  Listeners::desktopText,  Listeners::activated,
      Listeners::desktopEvent, Listeners::desktopEvent, Listeners::desktopEvent};
  static constexpr wl_registry_listener kRegistryListener{Listeners::global,
                                                          Listeners::globalRemove};
  static constexpr wl_output_listener kOutputListener{Listeners::geometry,   Listeners::mode,
                                                      Listeners::outputDone, Listeners::scale,
                                                      Listeners::text,       Listeners::text};
  static constexpr zxdg_output_v1_listener kXdgOutputListener{
      Listeners::logicalPoint, Listeners::logicalPoint, Listeners::xdgDone, Listeners::xdgText,
      Listeners::xdgText};

  void markChanged() {
    if (watching_)
      changed_ = true;
  }

  // Destroys the proxies before the connection they belong to. It leaves the members empty, so the
  // destructor may call it again after lose().
  void release() {
    outputs_.clear();
    for (const auto& desktop : desktops_)
      org_kde_plasma_virtual_desktop_destroy(desktop->proxy);
    desktops_.clear();
    if (desktopManager_)
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(desktopManager_));
    desktopManager_ = nullptr;
    outputManager_.reset();
    registry_.reset();
    connection_.reset();
  }

  // Waits on the wake-up, the compositor and sway. Poll skips a negative descriptor, which is how
  // a source that is missing or lost drops out while the others go on.
  void run() {
    constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
    pollfd sources[3] = {{wake_, POLLIN, 0}, {-1, POLLIN, 0}, {subscription_, POLLIN, 0}};
    for (;;) {
      sources[1].fd = connection_ ? connection_->prepareRead(kNoDeadline) : -1;
      if (connection_ && sources[1].fd < 0)
        lose();
      // A poll that fails leaves revents as they were, and the last round's values would then be
      // taken for new ones.
      for (pollfd& source : sources)
        source.revents = 0;
      const int ready = ::poll(sources, 3, -1);
      // Kept now, as finishRead and trace may overwrite errno before it is tested.
      const int error = errno;
      // Needed on every round, since prepareRead holds a read that must be finished or given up.
      // If prepareRead failed, lose() has already cleared connection_.
      if (connection_ && !connection_->finishRead(ready > 0 && (sources[1].revents & POLLIN)))
        lose();
      // If a mode change brings `done` from both the wl_output and its xdg output in one batch,
      // markChanged runs twice and observers hear once.
      if (changed_) {
        changed_ = false;
        displays_.notify();
      }
      if (spaceChanged_) {
        spaceChanged_ = false;
        spaces_.notify();
      }
      // A signal (EINTR) only starts another round; the wake-up or another poll error ends the
      // thread.
      if (sources[0].revents != 0 || (ready < 0 && error != EINTR))
        break;
      if (sources[2].revents != 0)
        readSubscription(sources[2]);
    }
  }

  void lose() {
    trace("wayland", "the change watcher lost the compositor; display changes unseen");
    release();
  }

  void readSubscription(pollfd& source) {
    const std::optional<SwayIPC::Message> event =
        SwayIPC::readMessage(source.fd, std::chrono::steady_clock::now() + SwayIPC::kDeadline);
    if (!event) {
      trace("wayland", "sway ended its event subscription; workspace changes unseen");
      ::close(subscription_);
      // Both copies of the descriptor go to -1: poll then skips the source, and the destructor
      // does not close it a second time.
      subscription_ = source.fd = -1;
      return;
    }
    if (event->type == SwayIPC::kWorkspaceEvent && isActiveWorkspaceChange(event->payload))
      spaces_.notify();
  }

  ObserverList& spaces_;
  ObserverList& displays_;
  int wake_ = -1;
  int subscription_ = -1;
  std::unique_ptr<WaylandConnection> connection_;
  WaylandHandle<wl_registry> registry_;
  WaylandHandle<zxdg_output_manager_v1> outputManager_;
  std::vector<std::unique_ptr<Output>> outputs_;
  org_kde_plasma_virtual_desktop_management* desktopManager_ = nullptr;
  std::vector<std::unique_ptr<Desktop>> desktops_;
  bool watching_ = false;
  bool changed_ = false;
  bool spaceChanged_ = false;
  std::thread thread_;
};

WaylandWorkspaceChanges::WaylandWorkspaceChanges() = default;
// Defined here because watcher_ needs the complete WaylandChangeWatcher to delete it.
WaylandWorkspaceChanges::~WaylandWorkspaceChanges() = default;

ObservationToken WaylandWorkspaceChanges::observeActiveSpaceChanges(std::shared_ptr<Queue> queue,
                                                                    Task onChange) {
  startWatching();
  return spaces_.add(std::move(queue), std::move(onChange));
}

ObservationToken WaylandWorkspaceChanges::observeDisplayChanges(std::shared_ptr<Queue> queue,
                                                                Task onChange) {
  startWatching();
  return displays_.add(std::move(queue), std::move(onChange));
}

void WaylandWorkspaceChanges::startWatching() {
  // Observers of both kinds share one watcher. Building it can block the caller for seconds: up to
  // 2 s for the round trip in open() and up to 2 s for each of the three after it, 8 s in all,
  // before sway is asked.
  std::call_once(started_,
                 [this] { watcher_ = std::make_unique<WaylandChangeWatcher>(spaces_, displays_); });
}

}  // namespace glimpse

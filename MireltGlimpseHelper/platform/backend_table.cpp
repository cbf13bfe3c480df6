// Which backend serves each seam area, and in what order they are tried: the first backend of an
// area whose probe the session answers serves it. A probe names a server (the Wayland compositor,
// the X server, or none) and what else it needs of the session: globals of the compositor's
// registry, sway's IPC socket answering, the screen-cast portal on the session bus, or the
// portal preferred by MIRELT_GLIMPSE_WAYLAND_CAPTURE, or the helper's GNOME Shell extension
// answering on the session bus. Each server is opened only when a probe
// first asks for it, so an X11 session never maps libwayland. With MIRELT_GLIMPSE_TRACE=1 each
// area's backend is traced with the answers that chose it and why the earlier ones did not.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "platform/application.h"
#include "platform/awaited_x11_desktop.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"
#include "platform/xdg/desktop_entry_registry.h"

namespace glimpse {

namespace {

// Neither an X11 nor a Wayland client has a dock or menu bar to hide, and the helper's panels
// never take the focus, so the accessory policy needs no call.
class LinuxApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override {}
};

// Whether the session names a Wayland compositor: WAYLAND_DISPLAY is set, or the session type
// is "wayland".
bool waylandSessionNamed() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* sessionType = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

enum class Server { none, wayland, x11 };

// What a backend needs of the session, asked in this order and only while the earlier answers
// hold.
struct Probe {
  Server server = Server::none;
  // Globals that the compositor's registry must offer.
  std::vector<std::string_view> globals;
  // sway's IPC socket must answer.
  bool swayIPC = false;
  // MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal must prefer the screen-cast portal.
  bool portalPreferred = false;
  // The session bus must have the screen-cast portal.
  bool screenCastPortal = false;
  // The session's desktop must be GNOME, and (`gnomeShell`) the helper's extension must answer on
  // the session bus.
  bool gnomeDesktop = false;
  bool gnomeShell = false;
  // The mode waits for an X server that DISPLAY names and that did not answer at start-up.
  bool awaitedX11 = false;
};

class Session;
struct Choices;

struct Backend {
  const char* name;
  Probe probe;
  void (*load)(Session& session, const Choices& choices, Platform& platform);
};

// The backend chosen for each area, which the permissions answer from.
struct Choices {
  const Backend *windows, *workspace, *capture, *events, *panels, *permissions, *audio;
};

bool is(const Backend* backend, std::string_view name) {
  return backend->name == name;
}

// The session's servers, each opened once, when a probe first asks for it.
class Session {
 public:
  Session(Dispatcher& dispatcher, PlatformNeeds needs, const DesktopAreaSources& sources)
      : dispatcher_(dispatcher), needs_(needs), sources_(sources) {}

  WaylandDesktop* wayland() {
    if (!waylandOpened_) {
      waylandOpened_ = true;
      if (!needs_.display)
        waylandAbsence_ = "the mode uses no display";
      else if (!waylandSessionNamed())
        waylandAbsence_ = "the session names no Wayland compositor";
      else if (keep(sources_.wayland(), wayland_) && !wayland_)
        waylandAbsence_ = "the compositor in WAYLAND_DISPLAY does not answer";
    }
    return wayland_.get();
  }
  // Whether the X server in DISPLAY answers. A mode that uses nothing of it but the permissions
  // opens them alone, so that it never maps the code and libraries of the other X11 areas.
  bool x11Answers() {
    if (!x11Opened_) {
      x11Opened_ = true;
      const bool permissionsAlone = !needs_.windowsAndInput && !needs_.panels;
      if (!needs_.display)
        x11Absence_ = "the mode uses no display";
      else if (permissionsAlone
                   ? keep(sources_.x11Permissions(), x11Permissions_) && !x11Permissions_
                   : keep(sources_.x11(dispatcher_), x11_) && !x11_)
        x11Absence_ = "no X server in DISPLAY answers";
    }
    return x11_ || x11Permissions_;
  }
  GnomeShellDesktop* gnomeShell() {
    if (!gnomeShellOpened_) {
      gnomeShellOpened_ = true;
      keep(sources_.gnomeShell(), gnomeShell_);
    }
    return gnomeShell_.get();
  }
  std::shared_ptr<AudioPlatform> audio() { return made(sources_.audio()); }
  // KWin's areas, from their module when a row first needs them; null, keeping the failure, when
  // it could not be loaded.
  KWinDesktop* kwin() {
    if (!kwinOpened_) {
      kwinOpened_ = true;
      keep(sources_.kwin(), kwin_);
    }
    return kwin_.get();
  }
  // The area `area` made from a module, or nothing, keeping the failure, when it was missing.
  template <typename Area>
  std::shared_ptr<Area> made(Result<std::shared_ptr<Area>> area) {
    if (!area) {
      fault_ = area.failure();
      return nullptr;
    }
    return std::move(*area);
  }

  // Whether `probe` holds in this session, with the answers that say why ("" for a backend
  // that needs nothing), or with the first answer that says why not.
  struct Answer {
    bool holds = true;
    std::string reasons;
  };
  Answer ask(const Probe& probe) {
    // After a module could not be loaded nothing more is opened: the start-up ends.
    if (fault_)
      return {false, fault_->message};
    Answer answer;
    const auto require = [&answer](bool holds, const std::string& yes, const std::string& no) {
      if (holds)
        answer.reasons += (answer.reasons.empty() ? "" : "; ") + yes;
      else
        answer = {false, no};
      return holds;
    };
    if (probe.server == Server::x11)
      require(x11Answers(), "the X server in DISPLAY answers", x11Absence_);
    if (probe.awaitedX11) {
      const char* display = std::getenv("DISPLAY");
      require(
          needs_.display && needs_.awaitsDisplay && display && *display && !waylandSessionNamed(),
          "the mode waits for the X server in DISPLAY to answer",
          "the mode does not wait for an X server");
    }
    if (probe.server != Server::wayland)
      return answer;
    if (!require(wayland() != nullptr, "the compositor in WAYLAND_DISPLAY answers",
                 waylandAbsence_))
      return answer;
    const std::optional<std::string_view> missing = firstMissing(probe.globals);
    // Each requirement is asked only while the earlier ones hold.
    (probe.globals.empty() ||
     require(!missing, "it offers " + joined(probe.globals),
             "the compositor offers no " + std::string(missing.value_or("")))) &&
        (!probe.swayIPC ||
         require(wayland_->swayIPCAnswers(), "sway's IPC answers", "sway's IPC does not answer")) &&
        (!probe.portalPreferred ||
         require(portalPreferred(), "MIRELT_GLIMPSE_WAYLAND_CAPTURE=portal",
                 "MIRELT_GLIMPSE_WAYLAND_CAPTURE does not ask for the portal")) &&
        (!probe.screenCastPortal ||
         require(wayland_->screenCastPortal(), "the session bus has the screen-cast portal",
                 "the session bus has no screen-cast portal")) &&
        (!probe.gnomeDesktop ||
         require(gnomeShell() != nullptr, "the desktop is GNOME", "the desktop is not GNOME")) &&
        (!probe.gnomeShell ||
         require(gnomeShell_->extensionAnswers(), "the helper's GNOME Shell extension answers",
                 "the helper's GNOME Shell extension does not answer"));
    return answer;
  }

  AwaitedX11Desktop& awaitedX11Desktop() {
    if (!awaitedX11_) {
      awaitedX11_ = AwaitedX11Desktop::make(
          dispatcher_,
          [&dispatcher = dispatcher_, open = sources_.x11] { return open(dispatcher); });
    }
    return *awaitedX11_;
  }
  WaylandDesktop& waylandDesktop() { return *wayland_; }
  GnomeShellDesktop& gnomeShellDesktop() { return *gnomeShell_; }
  X11Desktop& x11Desktop() { return *x11_; }
  std::shared_ptr<PermissionsPlatform> x11Permissions() {
    return x11_ ? x11_->permissions() : x11Permissions_;
  }
  // The first desktop module that could not be loaded: the start-up ends with it.
  const std::optional<GlimpseFailure>& fault() const { return fault_; }

 private:
  template <typename Opened>
  bool keep(Result<Opened> opened, Opened& kept) {
    if (!opened) {
      fault_ = opened.failure();
      return false;
    }
    kept = std::move(*opened);
    return true;
  }
  static bool portalPreferred() {
    const char* capture = std::getenv("MIRELT_GLIMPSE_WAYLAND_CAPTURE");
    return capture && std::string_view(capture) == "portal";
  }
  std::optional<std::string_view> firstMissing(const std::vector<std::string_view>& globals) const {
    for (std::string_view global : globals) {
      if (!wayland_->offers(global))
        return global;
    }
    return std::nullopt;
  }
  static std::string joined(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::string_view name : names)
      text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
  }

  Dispatcher& dispatcher_;
  const PlatformNeeds needs_;
  const DesktopAreaSources& sources_;
  bool waylandOpened_ = false, x11Opened_ = false, kwinOpened_ = false, gnomeShellOpened_ = false;
  std::unique_ptr<WaylandDesktop> wayland_;
  std::unique_ptr<KWinDesktop> kwin_;
  std::unique_ptr<GnomeShellDesktop> gnomeShell_;
  std::unique_ptr<X11Desktop> x11_;
  std::shared_ptr<PermissionsPlatform> x11Permissions_;
  std::shared_ptr<AwaitedX11Desktop> awaitedX11_;
  // Why no desktop was opened; a module that could not be loaded ends the start-up.
  std::string waylandAbsence_ = "its module could not be loaded";
  std::string x11Absence_ = waylandAbsence_;
  std::optional<GlimpseFailure> fault_;
};

const Probe kWayland{.server = Server::wayland};
const Probe kX11{.server = Server::x11};
const Probe kAlways{};
const Probe kAwaitedX11Probe{.awaitedX11 = true};
constexpr char kAwaitedX11[] = "x11-awaited";

constexpr char kKWin[] = "wayland-kwin";
constexpr char kKWinFakeInput[] = "wayland-kwin-fake-input";
constexpr char kSwayTree[] = "wayland-sway";
constexpr char kToplevels[] = "wayland-toplevels";
constexpr char kUnlisted[] = "wayland-unlisted";
constexpr char kGnomeShell[] = "gnome-shell";
const Probe kGnomeShellProbe{.server = Server::wayland, .gnomeDesktop = true, .gnomeShell = true};
constexpr char kScreencopy[] = "wayland-screencopy";
constexpr char kPortal[] = "wayland-portal";
constexpr char kVirtualInput[] = "wayland-virtual-input";

// A Wayland session's areas never come from X11, not even from the XWayland server that DISPLAY
// may name: it sees only X clients and their input. Each Wayland area therefore ends with a
// backend that needs only the compositor and answers that the area is unavailable. KWin's
// privileged protocols come first: it offers them only to a client its desktop entry grants them.
// sway's tree numbers the toplevels and tells their owners and bounds; a wlroots compositor
// without it (phoc, wayfire, labwc, ...) still tells titles and the activated window.
const Probe kSwayTreeProbe{
    .server = Server::wayland, .globals = {"zwlr_foreign_toplevel_manager_v1"}, .swayIPC = true};
const Probe kToplevelsProbe{.server = Server::wayland,
                            .globals = {"zwlr_foreign_toplevel_manager_v1"}};
const Probe kKWinProbe{.server = Server::wayland, .globals = {"org_kde_plasma_window_management"}};

const Backend kWindows[] = {
    {kGnomeShell, kGnomeShellProbe,
     [](Session& s, const Choices&, Platform& p) { p.windows = s.gnomeShellDesktop().windows(); }},
    {kKWin, kKWinProbe,
     [](Session& s, const Choices&, Platform& p) {
       if (KWinDesktop* kwin = s.kwin())
         p.windows = kwin->windows();
     }},
    {kSwayTree, kSwayTreeProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.windows = s.waylandDesktop().windows(WaylandWindowSource::swayTree);
     }},
    {kToplevels, kToplevelsProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.windows = s.waylandDesktop().windows(WaylandWindowSource::toplevels);
     }},
    {kUnlisted, kWayland,
     [](Session& s, const Choices&, Platform& p) {
       p.windows = s.waylandDesktop().windows(WaylandWindowSource::none);
     }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.windows = s.x11Desktop().windows(); }},
    {kAwaitedX11, kAwaitedX11Probe,
     [](Session& s, const Choices&, Platform& p) { p.windows = s.awaitedX11Desktop().windows(); }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) {
       p.windows = std::make_shared<HeadlessWindows>();
     }},
};

const Backend kWorkspace[] = {
    {kGnomeShell, kGnomeShellProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.workspace = s.gnomeShellDesktop().workspace();
     }},
    {kKWin, kKWinProbe,
     [](Session& s, const Choices&, Platform& p) {
       if (KWinDesktop* kwin = s.kwin())
         p.workspace = kwin->workspace();
     }},
    {kSwayTree, kSwayTreeProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.workspace = s.waylandDesktop().workspace(WaylandWindowSource::swayTree);
     }},
    {kToplevels, kToplevelsProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.workspace = s.waylandDesktop().workspace(WaylandWindowSource::toplevels);
     }},
    {kUnlisted, kWayland,
     [](Session& s, const Choices&, Platform& p) {
       p.workspace = s.waylandDesktop().workspace(WaylandWindowSource::none);
     }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.workspace = s.x11Desktop().workspace(); }},
    {kAwaitedX11, kAwaitedX11Probe,
     [](Session& s, const Choices&, Platform& p) {
       p.workspace = s.awaitedX11Desktop().workspace();
     }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) {
       p.workspace = std::make_shared<HeadlessWorkspace>();
     }},
};

void loadPortalCapture(Session& s, const Choices& c, Platform& p) {
  p.capture = s.waylandDesktop().portalCapture(is(c.windows, kSwayTree));
}

const Backend kCapture[] = {
    // The portal casts the window alone, where screen copy shows what covers it.
    {kPortal,
     {.server = Server::wayland, .portalPreferred = true, .screenCastPortal = true},
     loadPortalCapture},
    // The shell paints each window alone.
    {kGnomeShell, kGnomeShellProbe,
     [](Session& s, const Choices&, Platform& p) { p.capture = s.gnomeShellDesktop().capture(); }},
    // KWin casts the window alone, found in its window list.
    {kKWin,
     {.server = Server::wayland,
      .globals = {"zkde_screencast_unstable_v1", "org_kde_plasma_window_management"}},
     [](Session& s, const Choices&, Platform& p) {
       if (KWinDesktop* kwin = s.kwin())
         p.capture = kwin->capture();
     }},
    // Screen copy finds a window's region through sway's IPC.
    {kScreencopy,
     {.server = Server::wayland,
      .globals = {"zwlr_screencopy_manager_v1", "zxdg_output_manager_v1", "wl_shm"},
      .swayIPC = true},
     [](Session& s, const Choices&, Platform& p) {
       p.capture = s.waylandDesktop().screencopyCapture();
     }},
    {kPortal, {.server = Server::wayland, .screenCastPortal = true}, loadPortalCapture},
    {"wayland-unavailable", kWayland,
     [](Session&, const Choices&, Platform& p) {
       p.capture =
           std::make_shared<HeadlessCapture>("The compositor offers no screen capture protocol.");
     }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.capture = s.x11Desktop().capture(); }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) {
       p.capture = std::make_shared<HeadlessCapture>();
     }},
};

const Backend kEvents[] = {
    // The shell has no virtual devices of wlroots.
    {kGnomeShell, kGnomeShellProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.events = s.gnomeShellDesktop().events(s.waylandDesktop().events(false));
     }},
    {kKWinFakeInput,
     {.server = Server::wayland, .globals = {"org_kde_kwin_fake_input"}},
     [](Session& s, const Choices&, Platform& p) {
       if (KWinDesktop* kwin = s.kwin())
         p.events = kwin->events();
     }},
    {kVirtualInput,
     {.server = Server::wayland,
      .globals = {"wl_seat", "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"}},
     [](Session& s, const Choices&, Platform& p) { p.events = s.waylandDesktop().events(true); }},
    {"wayland-no-input", kWayland,
     [](Session& s, const Choices&, Platform& p) { p.events = s.waylandDesktop().events(false); }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.events = s.x11Desktop().events(); }},
    {kAwaitedX11, kAwaitedX11Probe,
     [](Session& s, const Choices&, Platform& p) { p.events = s.awaitedX11Desktop().events(); }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) { p.events = std::make_shared<HeadlessEvents>(); }},
};

const Backend kPanels[] = {
    {kGnomeShell, kGnomeShellProbe,
     [](Session& s, const Choices&, Platform& p) {
       p.panels = s.made(s.gnomeShellDesktop().panels());
     }},
    {"wayland-layer-shell",
     {.server = Server::wayland, .globals = {"zwlr_layer_shell_v1", "zxdg_output_manager_v1"}},
     [](Session& s, const Choices&, Platform& p) {
       p.panels = s.made(s.waylandDesktop().panels(true));
     }},
    {"wayland-unshown", kWayland,
     [](Session& s, const Choices&, Platform& p) {
       p.panels = s.made(s.waylandDesktop().panels(false));
     }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.panels = s.made(s.x11Desktop().panels()); }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) { p.panels = std::make_shared<HeadlessPanels>(); }},
};

std::shared_ptr<PermissionsPlatform> waylandPermissions(Session& s, const Choices& c) {
  return s.waylandDesktop().permissions(
      {.swayTree = is(c.windows, kSwayTree),
       .screencopy = is(c.capture, kScreencopy),
       .screenCastPortal = is(c.capture, kPortal),
       .virtualInput = is(c.events, kVirtualInput),
       .kwinCast = is(c.capture, kKWin),
       .kwinFakeInput = is(c.events, kKWinFakeInput),
       .kwinGrantable = s.waylandDesktop().offers("org_kde_plasma_shell"),
       .shellCapture = is(c.capture, kGnomeShell),
       .shellInput = is(c.events, kGnomeShell)});
}

// The permissions say what the chosen backends can do.
const Backend kPermissions[] = {
    // The setup installs the helper's extension, answering or not.
    {kGnomeShell,
     {.server = Server::wayland, .gnomeDesktop = true},
     [](Session& s, const Choices& c, Platform& p) {
       p.permissions = s.gnomeShellDesktop().permissions(waylandPermissions(s, c));
     }},
    {"wayland", kWayland,
     [](Session& s, const Choices& c, Platform& p) { p.permissions = waylandPermissions(s, c); }},
    {"x11", kX11,
     [](Session& s, const Choices&, Platform& p) { p.permissions = s.x11Permissions(); }},
    {kAwaitedX11, kAwaitedX11Probe,
     [](Session& s, const Choices&, Platform& p) {
       p.permissions = s.awaitedX11Desktop().permissions();
     }},
    {"headless", kAlways,
     [](Session&, const Choices&, Platform& p) {
       p.permissions = std::make_shared<HeadlessPermissions>();
     }},
};

const Backend kAudio[] = {
    {"pulse", kAlways, [](Session& s, const Choices&, Platform& p) { p.audio = s.audio(); }},
};

struct Area {
  const char* name;
  std::span<const Backend> backends;
  const Backend* Choices::*choice;
  bool (*needed)(PlatformNeeds needs);
};

// The areas in the order they are chosen: the permissions last, as they answer from the others.
const Area kAreas[] = {
    {"windows", kWindows, &Choices::windows, [](PlatformNeeds n) { return n.windowsAndInput; }},
    {"workspace", kWorkspace, &Choices::workspace,
     [](PlatformNeeds n) { return n.windowsAndInput; }},
    {"capture", kCapture, &Choices::capture, [](PlatformNeeds n) { return n.windowsAndInput; }},
    {"events", kEvents, &Choices::events, [](PlatformNeeds n) { return n.windowsAndInput; }},
    {"panels", kPanels, &Choices::panels, [](PlatformNeeds n) { return n.panels; }},
    {"permissions", kPermissions, &Choices::permissions, [](PlatformNeeds) { return true; }},
    {"audio", kAudio, &Choices::audio, [](PlatformNeeds n) { return n.audio; }},
};

// The first backend of `area` that the session answers, and why it and not the earlier ones.
std::pair<const Backend*, std::string> choose(Session& session, const Area& area) {
  std::string passedOver;
  for (const Backend& backend : area.backends) {
    const Session::Answer answer = session.ask(backend.probe);
    if (answer.holds)
      return {&backend, (answer.reasons.empty() ? "" : " (" + answer.reasons + ")") + passedOver};
    passedOver += std::string("; not ") + backend.name + ": " + answer.reasons;
  }
  return {&area.backends.back(), passedOver};
}

}  // namespace

Result<Platform> assembleLinuxPlatform(Dispatcher& dispatcher, PlatformNeeds needs,
                                       const DesktopAreaSources& sources) {
  Platform platform;
  platform.application = std::make_shared<LinuxApplication>();
  platform.appRegistry = makeDesktopEntryRegistry();
  Session session(dispatcher, needs, sources);
  // Every area is chosen, since the permissions answer from the choices; only the areas that
  // the mode needs are made.
  Choices choices{};
  std::string reasons[std::size(kAreas)];
  for (std::size_t index = 0; index < std::size(kAreas); ++index)
    std::tie(choices.*kAreas[index].choice, reasons[index]) = choose(session, kAreas[index]);
  for (std::size_t index = 0; index < std::size(kAreas) && !session.fault(); ++index) {
    const Area& area = kAreas[index];
    const Backend* backend = choices.*area.choice;
    const bool needed = area.needed(needs);
    trace("backends", area.name, ": ", backend->name, reasons[index],
          needed ? "" : " (not made: the mode does not use it)");
    if (needed)
      backend->load(session, choices, platform);
  }
  if (session.fault())
    return *session.fault();
  platform.backend = choices.permissions->name;
  return platform;
}

}  // namespace glimpse

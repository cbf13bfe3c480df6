#include "platform/x11/x11_windows.h"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/common/process.h"

namespace glimpse {

namespace {

// Layers in the host's numbering: 0 for ordinary windows; the levels of docks, floating
// palettes, status items and pop-up menus for the rest.
constexpr double kNormalLayer = 0;
constexpr double kFloatingLayer = 3;
constexpr double kDockLayer = 20;
constexpr double kStatusLayer = 25;
constexpr double kPopUpLayer = 101;
constexpr std::uint32_t kOpaque = 0xFFFFFFFF;
// Enough of WM_CLASS for an instance and a class name.
constexpr std::uint32_t kClassLength = 256;

template <typename T>
XcbReply<T> reply(T* value) {
  return takeReply(value);
}

XcbReply<xcb_get_property_reply_t> property(X11Connection& connection, xcb_window_t window,
                                            xcb_atom_t atom, xcb_atom_t type,
                                            std::uint32_t longLength = 1 << 16) {
  xcb_connection_t* c = connection.get();
  return reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, type, 0, longLength),
                                      nullptr));
}

// The first 32-bit item of a property.
std::optional<std::uint32_t> firstCardinal(const xcb_get_property_reply_t* value) {
  if (!value || value->format != 32 || xcb_get_property_value_length(value) < 4)
    return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(value));
}

std::optional<std::uint32_t> cardinal(X11Connection& connection, xcb_window_t window,
                                      std::string_view name, xcb_atom_t type = XCB_ATOM_CARDINAL) {
  return firstCardinal(property(connection, window, connection.atom(name), type, 1).get());
}

// A process number as the host takes it: positive and a signed 32-bit value.
std::optional<std::int32_t> processNumber(std::optional<std::uint32_t> value) {
  if (!value || *value == 0 || *value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// The process that X-Resource reports in a client-ids reply, if the client is local.
std::optional<std::int32_t> localProcess(const xcb_res_query_client_ids_reply_t* ids) {
  if (!ids)
    return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem;
       xcb_res_client_id_value_next(&it)) {
    if (it.data->spec.mask == XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID &&
        xcb_res_client_id_value_value_length(it.data) == 1) {
      return processNumber(*xcb_res_client_id_value_value(it.data));
    }
  }
  return std::nullopt;
}

std::vector<xcb_atom_t> atomsOf(const xcb_get_property_reply_t* value) {
  if (!value || value->format != 32)
    return {};
  const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(value));
  return {data, data + xcb_get_property_value_length(value) / 4};
}

std::string latin1ToUTF8(std::string_view latin1) {
  std::string utf8;
  for (const char byte : latin1) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      utf8 += byte;
    } else {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// The class part of a WM_CLASS property ("instance\0class\0"), if it is not empty.
std::optional<std::string> classOf(const xcb_get_property_reply_t* value) {
  if (!value || value->format != 8)
    return std::nullopt;
  const std::string_view both(static_cast<const char*>(xcb_get_property_value(value)),
                              static_cast<std::size_t>(xcb_get_property_value_length(value)));
  const std::size_t separator = both.find('\0');
  if (separator == std::string_view::npos)
    return std::nullopt;
  std::string_view name = both.substr(separator + 1);
  name = name.substr(0, name.find('\0'));
  if (name.empty())
    return std::nullopt;
  return latin1ToUTF8(name);
}

// The host's layer of a window from its EWMH types; override-redirect windows are pop-ups.
double layer(X11Connection& connection, const std::vector<xcb_atom_t>& types,
             bool overrideRedirect) {
  if (overrideRedirect)
    return kPopUpLayer;
  // The first type that the adapter knows decides; no type at all is a normal window.
  for (const xcb_atom_t type : types) {
    for (const char* name : {"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                             "_NET_WM_WINDOW_TYPE_UTILITY"}) {
      if (type == connection.atom(name))
        return kNormalLayer;
    }
    if (type == connection.atom("_NET_WM_WINDOW_TYPE_DOCK"))
      return kDockLayer;
    for (const char* name : {"_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
                             "_NET_WM_WINDOW_TYPE_SPLASH"}) {
      if (type == connection.atom(name))
        return kFloatingLayer;
    }
    for (const char* name : {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP"}) {
      if (type == connection.atom(name))
        return kStatusLayer;
    }
    for (const char* name : {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                             "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
      if (type == connection.atom(name))
        return kPopUpLayer;
    }
  }
  return kNormalLayer;
}

// The requests behind a title: _NET_WM_NAME and WM_NAME, sent together.
struct TitleQueries {
  xcb_get_property_cookie_t netName;
  xcb_get_property_cookie_t name;
};

TitleQueries requestTitle(X11Connection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  return {xcb_get_property(c, 0, window, connection.atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY,
                           0, 1 << 16),
          xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16)};
}

std::optional<std::string> readTitle(X11Connection& connection, const TitleQueries& queries) {
  xcb_connection_t* c = connection.get();
  const auto netName = reply(xcb_get_property_reply(c, queries.netName, nullptr));
  const auto name = reply(xcb_get_property_reply(c, queries.name, nullptr));
  const auto text = [](const xcb_get_property_reply_t* value) -> std::optional<std::string> {
    if (!value || value->format != 8 || value->type == XCB_NONE)
      return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(value)),
                       static_cast<std::size_t>(xcb_get_property_value_length(value)));
  };
  if (std::optional<std::string> title = text(netName.get()))
    return title;
  std::optional<std::string> title = text(name.get());
  if (title && name->type == XCB_ATOM_STRING)
    return latin1ToUTF8(*title);
  return title;
}

// Every request that describes one window; sent for a whole list of windows before any reply is
// read, so describing the list costs one round trip.
struct DescriptionQueries {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t types;
  xcb_get_property_cookie_t opacity;
  xcb_get_property_cookie_t windowClass;
  TitleQueries title;
};

DescriptionQueries requestDescription(X11Connection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  return {xcb_get_window_attributes(c, window),
          xcb_get_geometry(c, window),
          xcb_translate_coordinates(c, window, connection.root(), 0, 0),
          xcb_get_property(c, 0, window, connection.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0,
                           1 << 16),
          xcb_get_property(c, 0, window, connection.atom("_NET_WM_WINDOW_OPACITY"),
                           XCB_ATOM_CARDINAL, 0, 1),
          xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLength),
          requestTitle(connection, window)};
}

// What describes a window on screen, and whether it is a desktop element.
struct Described {
  WindowDescription description;
  bool viewable = false;
  bool desktopElement = false;
};

// The description of `window`, its bounds in points of `scale` pixels, or nothing when it does
// not exist (any more) or takes no part in drawing (input-only). Reads every reply of `queries`.
// The owner is added by the caller, as owners are looked up in batches.
std::optional<Described> readDescription(X11Connection& connection, xcb_window_t window,
                                         const DescriptionQueries& queries, double scale) {
  xcb_connection_t* c = connection.get();
  const auto attributes = reply(xcb_get_window_attributes_reply(c, queries.attributes, nullptr));
  const auto geometry = reply(xcb_get_geometry_reply(c, queries.geometry, nullptr));
  const auto origin = reply(xcb_translate_coordinates_reply(c, queries.origin, nullptr));
  const std::vector<xcb_atom_t> types =
      atomsOf(reply(xcb_get_property_reply(c, queries.types, nullptr)).get());
  const std::optional<std::uint32_t> opacity =
      firstCardinal(reply(xcb_get_property_reply(c, queries.opacity, nullptr)).get());
  std::optional<std::string> name = readTitle(connection, queries.title);
  std::optional<std::string> owner =
      classOf(reply(xcb_get_property_reply(c, queries.windowClass, nullptr)).get());
  if (!attributes || !geometry || !origin || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
    return std::nullopt;

  const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // The client area in root pixels, in points.
  const CaptureRect bounds =
      CaptureRect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)}
          .scaled(1 / scale);
  WindowDescription description = {
      {window_key::layer, layer(connection, types, attributes->override_redirect)},
      {window_key::isOnscreen, viewable ? 1.0 : 0.0},
      // Every window's pixels can be read on X11.
      {window_key::sharingState, 1.0},
      {window_key::number, static_cast<double>(window)},
      {window_key::bounds, boundsDictionary(bounds)},
      {window_key::alpha, opacity.value_or(kOpaque) / static_cast<double>(kOpaque)}};
  if (name)
    description.emplace(window_key::name, std::move(*name));
  // The application's name, as the workspace reports it: the class of WM_CLASS.
  if (owner)
    description.emplace(window_key::ownerName, std::move(*owner));
  return Described{std::move(description), viewable,
                   std::find(types.begin(), types.end(),
                             connection.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) != types.end()};
}

void setOwner(WindowDescription& description, std::optional<std::int32_t> pid) {
  if (pid)
    description.emplace(window_key::ownerPID, static_cast<double>(*pid));
}

}  // namespace

std::shared_ptr<WindowsPlatform> makeX11Windows(std::shared_ptr<X11Connection> connection,
                                                std::shared_ptr<X11Settings> settings) {
  return std::make_shared<X11Windows>(std::move(connection), std::move(settings));
}

namespace x11_window {

std::optional<std::vector<xcb_window_t>> clientsFrontToBack(X11Connection& connection,
                                                            bool* managed) {
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = connection.root();
  // An EWMH manager names its check window on the root and on that window itself.
  const auto check = cardinal(connection, root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
  const bool withManager =
      check && cardinal(connection, *check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
  if (managed)
    *managed = withManager;
  if (withManager) {
    // Bottom to top, as the manager stacks them.
    const auto list =
        property(connection, root, connection.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (list && list->format == 32) {
      const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
      std::vector<xcb_window_t> clients(data, data + xcb_get_property_value_length(list.get()) / 4);
      std::reverse(clients.begin(), clients.end());
      return clients;
    }
  }
  const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree)
    return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> clients(children,
                                    children + xcb_query_tree_children_length(tree.get()));
  std::reverse(clients.begin(), clients.end());
  return clients;
}

std::vector<std::optional<std::int32_t>> processIDs(X11Connection& connection,
                                                    std::span<const xcb_window_t> windows) {
  xcb_connection_t* c = connection.get();
  const xcb_atom_t pidAtom = connection.atom("_NET_WM_PID");
  // A request of an extension that the server lacks would close the connection.
  const bool withResources = connection.extension(&xcb_res_id) != nullptr;
  struct Queries {
    xcb_get_property_cookie_t pid;
    xcb_res_query_client_ids_cookie_t client;
  };
  // The version is asked together with the client ids, not before them: a server older than
  // 1.2 answers those with an error, and they are then ignored.
  xcb_res_query_version_cookie_t version{};
  if (withResources)
    version = xcb_res_query_version(c, 1, 2);
  std::vector<Queries> queries;
  queries.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    Queries query{xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), {}};
    if (withResources) {
      const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      query.client = xcb_res_query_client_ids(c, 1, &spec);
    }
    queries.push_back(query);
  }
  bool clientIDs = false;
  if (withResources) {
    const auto server = reply(xcb_res_query_version_reply(c, version, nullptr));
    clientIDs = server && (server->server_major > 1 ||
                           (server->server_major == 1 && server->server_minor >= 2));
  }

  const auto running = [](std::optional<std::int32_t> pid) {
    return pid && !processIsGone(*pid) ? pid : std::nullopt;
  };
  std::vector<std::optional<std::int32_t>> pids;
  pids.reserve(queries.size());
  for (const Queries& query : queries) {
    std::optional<std::int32_t> pid = running(
        processNumber(firstCardinal(reply(xcb_get_property_reply(c, query.pid, nullptr)).get())));
    if (withResources) {
      const auto client = reply(xcb_res_query_client_ids_reply(c, query.client, nullptr));
      if (!pid && clientIDs)
        pid = running(localProcess(client.get()));
    }
    pids.push_back(pid);
  }
  return pids;
}

std::optional<std::int32_t> processID(X11Connection& connection, xcb_window_t window) {
  return processIDs(connection, std::span(&window, 1)).front();
}

std::optional<std::string> className(X11Connection& connection, xcb_window_t window) {
  return classNames(connection, std::span(&window, 1)).front();
}

std::vector<std::optional<std::string>> classNames(X11Connection& connection,
                                                   std::span<const xcb_window_t> windows) {
  xcb_connection_t* c = connection.get();
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t window : windows) {
    cookies.push_back(
        xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLength));
  }
  std::vector<std::optional<std::string>> names;
  names.reserve(windows.size());
  for (const xcb_get_property_cookie_t cookie : cookies)
    names.push_back(classOf(reply(xcb_get_property_reply(c, cookie, nullptr)).get()));
  return names;
}

std::optional<std::string> title(X11Connection& connection, xcb_window_t window) {
  return readTitle(connection, requestTitle(connection, window));
}

std::optional<Image> icon(X11Connection& connection, xcb_window_t window, int side) {
  const auto value =
      property(connection, window, connection.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 1 << 22);
  if (!value || value->format != 32)
    return std::nullopt;
  // A sequence of width, height and width × height ARGB pixels (straight alpha).
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(value.get()));
  const std::size_t count =
      static_cast<std::size_t>(xcb_get_property_value_length(value.get())) / 4;
  const std::uint32_t* best = nullptr;
  for (std::size_t at = 0; at + 2 <= count;) {
    const std::uint64_t width = data[at], height = data[at + 1];
    if (width == 0 || height == 0 || width > 4096 || height > 4096 ||
        width * height > count - at - 2) {
      break;
    }
    const auto bestSide = [&] { return std::min(best[0], best[1]); };
    const std::uint64_t thisSide = std::min(width, height);
    const bool bigEnough = thisSide >= static_cast<std::uint64_t>(side);
    if (!best ||
        (bigEnough && (bestSide() < static_cast<std::uint32_t>(side) || thisSide < bestSide())) ||
        (!bigEnough && thisSide > bestSide())) {
      best = data + at;
    }
    at += 2 + width * height;
  }
  if (!best)
    return std::nullopt;
  Image image = Image::make(static_cast<int>(best[0]), static_cast<int>(best[1]));
  const std::uint32_t* argb = best + 2;
  for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.height; ++i) {
    const std::uint32_t pixel = argb[i];
    const std::uint32_t alpha = pixel >> 24;
    const auto premultiply = [alpha](std::uint32_t channel) {
      return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
    };
    std::uint8_t* out = image.pixels.data() + i * 4;
    out[0] = premultiply(pixel & 0xFF);
    out[1] = premultiply((pixel >> 8) & 0xFF);
    out[2] = premultiply((pixel >> 16) & 0xFF);
    out[3] = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

}  // namespace x11_window

X11Windows::X11Windows(std::shared_ptr<X11Connection> connection,
                       std::shared_ptr<X11Settings> settings)
    : connection_(std::move(connection)), settings_(std::move(settings)) {}

std::optional<std::vector<WindowDescription>> X11Windows::onScreenWindows() {
  const auto clients = x11_window::clientsFrontToBack(*connection_);
  if (!clients)
    return std::nullopt;
  std::vector<DescriptionQueries> queries;
  queries.reserve(clients->size());
  for (const xcb_window_t client : *clients)
    queries.push_back(requestDescription(*connection_, client));
  const double scale = settings_->scale();
  std::vector<WindowDescription> windows;
  std::vector<xcb_window_t> shown;
  for (std::size_t i = 0; i < clients->size(); ++i) {
    std::optional<Described> described =
        readDescription(*connection_, (*clients)[i], queries[i], scale);
    if (!described || !described->viewable || described->desktopElement)
      continue;
    windows.push_back(std::move(described->description));
    shown.push_back((*clients)[i]);
  }
  const std::vector<std::optional<std::int32_t>> owners =
      x11_window::processIDs(*connection_, shown);
  for (std::size_t i = 0; i < windows.size(); ++i)
    setOwner(windows[i], owners[i]);
  return windows;
}

std::optional<WindowDescription> X11Windows::windowDescription(std::uint32_t windowID) {
  std::optional<Described> described = readDescription(
      *connection_, windowID, requestDescription(*connection_, windowID), settings_->scale());
  if (!described)
    return std::nullopt;
  setOwner(described->description, x11_window::processID(*connection_, windowID));
  return std::move(described->description);
}

std::optional<std::vector<DisplayDescription>> X11Windows::activeDisplays() {
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t* screen = connection_->screen();
  const double points = 1 / settings_->scale();
  const DisplayDescription wholeScreen{
      1,
      CaptureRect{0, 0, static_cast<double>(screen->width_in_pixels),
                  static_cast<double>(screen->height_in_pixels)}
          .scaled(points),
      screen->width_in_pixels, screen->height_in_pixels};
  if (!connection_->extension(&xcb_randr_id))
    return std::vector{wholeScreen};
  const auto monitors = reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection_->root(), 1), nullptr));
  if (!monitors)
    return std::vector{wholeScreen};
  std::vector<DisplayDescription> displays;
  // The primary monitor first, as the host's display order starts with the main display.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& monitor = *it.data;
    const DisplayDescription display{
        monitor.name,
        CaptureRect{static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                    static_cast<double>(monitor.width), static_cast<double>(monitor.height)}
            .scaled(points),
        monitor.width, monitor.height};
    displays.insert(monitor.primary ? displays.begin() : displays.end(), display);
  }
  if (displays.empty())
    displays.push_back(wholeScreen);
  return displays;
}

}  // namespace glimpse

#include "platform/x11/x11_capture_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "image/scale.h"
#include "platform/x11/x11_errors.h"

namespace glimpse {

namespace {

// Sends a request whose error, if any, nobody needs to see.
void discard(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  xcb_discard_reply(connection, cookie.sequence);
}

// Takes a reply; the error that came instead, if any, goes to the trace and is freed. `error` is
// taken by reference so that it is read after the reply call has set it, whatever order the
// arguments are evaluated in.
template <typename T>
XcbReply<T> reply(T* value, xcb_generic_error_t*& error) {
  traceXError(nullptr, std::exchange(error, nullptr), "reading a window for capture");
  return takeReply(value);
}

bool overlaps(const xcb_get_geometry_reply_t& a, const xcb_get_geometry_reply_t& b) {
  const int aRight = a.x + a.width + 2 * a.border_width;
  const int aBottom = a.y + a.height + 2 * a.border_width;
  const int bRight = b.x + b.width + 2 * b.border_width;
  const int bBottom = b.y + b.height + 2 * b.border_width;
  return a.x < bRight && b.x < aRight && a.y < bBottom && b.y < aBottom;
}

}  // namespace

X11CaptureServer::X11CaptureServer(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {
  xcb_connection_t* c = connection_->get();
  if (connection_->extension(&xcb_composite_id)) {
    xcb_generic_error_t* error = nullptr;
    auto version = reply(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), &error), error);
    // NameWindowPixmap arrived in 0.2.
    hasComposite_ = version && (version->major_version > 0 || version->minor_version >= 2);
  }
  if (const auto* damage = connection_->extension(&xcb_damage_id)) {
    xcb_generic_error_t* error = nullptr;
    auto version =
        reply(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), &error), error);
    hasDamage_ = version != nullptr;
    damageNotifyEvent_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
  }
  if (connection_->extension(&xcb_shm_id)) {
    xcb_generic_error_t* error = nullptr;
    hasShm_ =
        reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), &error), error) != nullptr;
  }

  // Visuals whose pixels are 32-bit little-endian words with red, green and blue in the low
  // three bytes: read as they are, they are BGRA in memory.
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return;
  std::map<std::uint8_t, std::uint8_t> bitsPerPixel;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
       xcb_format_next(&format)) {
    bitsPerPixel[format.data->depth] = format.data->bits_per_pixel;
  }
  for (auto depth = xcb_screen_allowed_depths_iterator(connection_->screen()); depth.rem;
       xcb_depth_next(&depth)) {
    if (bitsPerPixel[depth.data->depth] != 32 || depth.data->depth < 24)
      continue;
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
         xcb_visualtype_next(&visual)) {
      const xcb_visualtype_t& type = *visual.data;
      if (type.red_mask == 0xff0000 && type.green_mask == 0xff00 && type.blue_mask == 0xff &&
          (type._class == XCB_VISUAL_CLASS_TRUE_COLOR ||
           type._class == XCB_VISUAL_CLASS_DIRECT_COLOR)) {
        visualAlpha_[type.visual_id] = depth.data->depth == 32;
      }
    }
  }
}

bool X11CaptureServer::hasAlpha(xcb_visualid_t visual) const {
  auto found = visualAlpha_.find(visual);
  return found != visualAlpha_.end() && found->second;
}

bool X11CaptureServer::redirect(xcb_window_t window) {
  std::lock_guard lock(redirectsMutex_);
  if (redirects_[window]++ > 0)
    return false;
  // Automatic redirection: the server still shows the window; it only keeps all of its pixels.
  discard(connection_->get(), xcb_composite_redirect_window_checked(
                                  connection_->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  return true;
}

void X11CaptureServer::unredirect(xcb_window_t window) {
  std::lock_guard lock(redirectsMutex_);
  auto found = redirects_.find(window);
  if (found == redirects_.end() || --found->second > 0)
    return;
  redirects_.erase(found);
  discard(connection_->get(), xcb_composite_unredirect_window_checked(
                                  connection_->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  xcb_flush(connection_->get());
}

bool X11SharedMemory::ensure(std::size_t bytes) {
  if (size_ >= bytes)
    return true;
  release();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* attached = shmat(id, nullptr, 0);
  if (attached == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t created = xcb_generate_id(connection_);
  xcb_generic_error_t* error =
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, created, id, 0));
  // Marked for removal now: the kernel frees it once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(attached);
    return false;
  }
  segment_ = created;
  address_ = static_cast<std::uint8_t*>(attached);
  size_ = bytes;
  return true;
}

void X11SharedMemory::release() {
  if (segment_ != XCB_NONE)
    discard(connection_, xcb_shm_detach_checked(connection_, segment_));
  if (address_ != nullptr)
    shmdt(address_);
  segment_ = XCB_NONE;
  address_ = nullptr;
  size_ = 0;
}

// Pixels read from the server: in shared memory, or in a GetImage reply.
struct X11WindowReader::Pixels {
  const std::uint8_t* data = nullptr;
  XcbReply<xcb_get_image_reply_t> plain{nullptr, &std::free};
};

X11WindowReader::X11WindowReader(std::shared_ptr<X11CaptureServer> server, xcb_window_t client,
                                 std::shared_ptr<X11SharedMemory> sharedMemory)
    : server_(std::move(server)),
      connection_(server_->connection().get()),
      client_(client),
      sharedMemory_(std::move(sharedMemory)) {
  if (server_->hasComposite() && server_->hasDamage()) {
    std::weak_ptr<DamageState> weak = damageState_;
    const std::uint8_t notifyType = server_->damageNotifyEvent();
    eventHandler_ =
        server_->connection().addEventHandler([weak, notifyType](const xcb_generic_event_t& event) {
          if ((event.response_type & 0x7f) != notifyType)
            return;
          auto state = weak.lock();
          const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
          if (state && notify.damage == state->damage.load())
            state->changed = true;
        });
  }
}

X11WindowReader::~X11WindowReader() {
  if (eventHandler_ != 0)
    server_->connection().removeEventHandler(eventHandler_);
  releaseTarget();
  sharedMemory_.reset();
  xcb_flush(connection_);
}

bool X11WindowReader::retarget() {
  // The top-level window is the ancestor whose parent is the root.
  xcb_window_t window = client_;
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    auto tree = reply(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error), error);
    if (!tree)
      return false;
    if (tree->parent == tree->root || tree->parent == XCB_NONE)
      break;
    window = tree->parent;
  }
  if (window == top_)
    return true;
  releaseTarget();
  top_ = window;
  updateRedirection();
  if (eventHandler_ != 0) {
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, top_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damageState_->damage = damage_;
  }
  damageState_->changed = true;
  xcb_flush(connection_);
  return true;
}

void X11WindowReader::releaseTarget() {
  if (pixmap_ != XCB_NONE)
    discard(connection_, xcb_free_pixmap_checked(connection_, pixmap_));
  if (damage_ != XCB_NONE)
    discard(connection_, xcb_damage_destroy_checked(connection_, damage_));
  if (redirected_)
    server_->unredirect(top_);
  redirected_ = false;
  damageState_->damage = XCB_NONE;
  pixmap_ = damage_ = top_ = XCB_NONE;
}

bool X11WindowReader::takeChange() {
  if (eventHandler_ == 0)
    return true;
  if (!damageState_->changed.exchange(false))
    return false;
  if (damage_ != XCB_NONE) {
    xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
    xcb_flush(connection_);
  }
  return true;
}

bool X11WindowReader::hiddenInPart() {
  xcb_generic_error_t* error = nullptr;
  const xcb_window_t root = server_->connection().root();
  auto tree =
      reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), &error), error);
  auto topGeometry = reply(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top_), &error), error);
  if (!tree || !topGeometry)
    return true;
  const xcb_screen_t& screen = *server_->connection().screen();
  if (topGeometry->x < 0 || topGeometry->y < 0 ||
      topGeometry->x + topGeometry->width + 2 * topGeometry->border_width >
          screen.width_in_pixels ||
      topGeometry->y + topGeometry->height + 2 * topGeometry->border_width >
          screen.height_in_pixels) {
    return true;
  }
  // Root children come bottom to top: only the ones above the window can cover it.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  const xcb_window_t* self = std::find(children, children + count, top_);
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
  for (const xcb_window_t* child = self + (self == children + count ? 0 : 1);
       child < children + count; ++child) {
    above.emplace_back(xcb_get_window_attributes(connection_, *child),
                       xcb_get_geometry(connection_, *child));
  }
  bool hidden = false;
  for (const auto& [attributesCookie, geometryCookie] : above) {
    auto attributes =
        reply(xcb_get_window_attributes_reply(connection_, attributesCookie, &error), error);
    auto geometry = reply(xcb_get_geometry_reply(connection_, geometryCookie, &error), error);
    hidden = hidden || (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                        overlaps(*geometry, *topGeometry));
  }
  return hidden;
}

void X11WindowReader::updateRedirection() {
  const bool wanted = server_->hasComposite() && hiddenInPart();
  if (wanted == redirected_)
    return;
  if (wanted) {
    freshRedirect_ = server_->redirect(top_);
  } else {
    server_->unredirect(top_);
    freshRedirect_ = false;
  }
  redirected_ = wanted;
  damageState_->changed = true;
  xcb_flush(connection_);
}

void X11WindowReader::awaitRepaintAfterRedirect() {
  using namespace std::chrono_literals;
  if (!std::exchange(freshRedirect_, false) || eventHandler_ == 0 || !hiddenInPart())
    return;
  constexpr auto kQuiet = 50ms;
  constexpr auto kLimit = 400ms;
  const auto start = std::chrono::steady_clock::now();
  auto lastChange = start;
  for (auto now = start; now - start < kLimit && now - lastChange < kQuiet;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(5ms);
    if (takeChange())
      lastChange = std::chrono::steady_clock::now();
  }
  damageState_->changed = true;
}

bool X11WindowReader::readPixels(xcb_drawable_t drawable, int x, int y, int width, int height,
                                 Pixels& pixels) {
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (server_->hasShm() && !sharedMemoryFailed_) {
    if (!sharedMemory_)
      sharedMemory_ = std::make_shared<X11SharedMemory>(connection_);
    if (sharedMemory_->ensure(bytes)) {
      xcb_generic_error_t* error = nullptr;
      auto image =
          reply(xcb_shm_get_image_reply(
                    connection_,
                    xcb_shm_get_image(connection_, drawable, static_cast<int16_t>(x),
                                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                                      static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                      sharedMemory_->segment(), 0),
                    &error),
                error);
      if (!image)
        return false;
      pixels.data = sharedMemory_->data();
      return true;
    }
    // The server cannot share memory with us (another host, or no segment): read plainly.
    sharedMemoryFailed_ = true;
    sharedMemory_.reset();
  }
  xcb_generic_error_t* error = nullptr;
  pixels.plain =
      reply(xcb_get_image_reply(
                connection_,
                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                              static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                &error),
            error);
  if (!pixels.plain ||
      static_cast<std::size_t>(xcb_get_image_data_length(pixels.plain.get())) < bytes) {
    return false;
  }
  pixels.data = xcb_get_image_data(pixels.plain.get());
  return true;
}

X11WindowReader::Outcome X11WindowReader::read(Image& image) {
  Region region;
  if (const Outcome outcome = locate(region); outcome != Outcome::image)
    return outcome;
  return readRows(region, 0, region.height, image) ? Outcome::image : Outcome::gone;
}

X11WindowReader::Outcome X11WindowReader::locate(Region& region) {
  if (!retarget())
    return Outcome::gone;
  updateRedirection();
  const bool composite = redirected_;
  // The pixels come from the top-level window's pixmap, or from the window itself.
  const xcb_window_t source = composite ? top_ : client_;
  auto clientAttributesCookie = xcb_get_window_attributes(connection_, client_);
  auto sourceAttributesCookie = xcb_get_window_attributes(connection_, source);
  auto sourceGeometryCookie = xcb_get_geometry(connection_, source);
  auto clientGeometryCookie = xcb_get_geometry(connection_, client_);
  auto offsetCookie = xcb_translate_coordinates(connection_, client_, source, 0, 0);
  xcb_generic_error_t* error = nullptr;
  auto clientAttributes =
      reply(xcb_get_window_attributes_reply(connection_, clientAttributesCookie, &error), error);
  auto sourceAttributes =
      reply(xcb_get_window_attributes_reply(connection_, sourceAttributesCookie, &error), error);
  auto sourceGeometry =
      reply(xcb_get_geometry_reply(connection_, sourceGeometryCookie, &error), error);
  auto clientGeometry =
      reply(xcb_get_geometry_reply(connection_, clientGeometryCookie, &error), error);
  auto offset = reply(xcb_translate_coordinates_reply(connection_, offsetCookie, &error), error);
  if (!clientAttributes || !sourceAttributes || !sourceGeometry || !clientGeometry || !offset) {
    return Outcome::gone;
  }
  // Viewable: the window and all of its ancestors are mapped.
  if (clientAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
    return Outcome::notViewable;
  if (!server_->readable(sourceAttributes->visual))
    return Outcome::unsupported;

  xcb_drawable_t drawable = client_;
  int x = 0;
  int y = 0;
  int limitWidth = clientGeometry->width;
  int limitHeight = clientGeometry->height;
  if (composite) {
    // A new name each time: resizing or remapping gives the window a fresh pixmap.
    if (pixmap_ != XCB_NONE)
      xcb_free_pixmap(connection_, pixmap_);
    // Unchecked: had the window been unmapped since, the read below fails.
    pixmap_ = xcb_generate_id(connection_);
    xcb_composite_name_window_pixmap(connection_, top_, pixmap_);
    drawable = pixmap_;
    // The pixmap includes the top-level window's border.
    x = sourceGeometry->border_width + offset->dst_x;
    y = sourceGeometry->border_width + offset->dst_y;
    limitWidth = sourceGeometry->width + 2 * sourceGeometry->border_width;
    limitHeight = sourceGeometry->height + 2 * sourceGeometry->border_width;
  }
  const int width = std::min<int>(clientGeometry->width, limitWidth - x);
  const int height = std::min<int>(clientGeometry->height, limitHeight - y);
  if (width <= 0 || height <= 0 || x < 0 || y < 0)
    return Outcome::notViewable;

  region = {drawable, x, y, width, height, server_->hasAlpha(sourceAttributes->visual)};
  return Outcome::image;
}

bool X11WindowReader::readRows(const Region& region, int firstRow, int rowCount, Image& band) {
  const int width = region.width;
  const int height = rowCount;
  Pixels pixels;
  if (!readPixels(region.drawable, region.x, region.y + firstRow, width, height, pixels))
    return false;
  band.width = width;
  band.height = height;
  band.stride = static_cast<std::size_t>(width) * 4;
  band.pixels.resize(band.stride * static_cast<std::size_t>(height));
  const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (region.alpha) {
    std::memcpy(band.pixels.data(), pixels.data, words * 4);
  } else {
    // Without alpha the fourth byte is padding: make every pixel opaque while copying.
    const auto* from = pixels.data;
    auto* to = band.pixels.data();
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t word;
      std::memcpy(&word, from + i * 4, 4);
      word |= 0xff000000u;
      std::memcpy(to + i * 4, &word, 4);
    }
  }
  return true;
}

X11WindowReader::Outcome X11WindowReader::readFrame(int width, int height, Image& image) {
  Region region;
  if (const Outcome outcome = locate(region); outcome != Outcome::image)
    return outcome;
  Pixels pixels;
  if (!readPixels(region.drawable, region.x, region.y, region.width, region.height, pixels))
    return Outcome::gone;
  // Scaled straight from the server's pixels: without alpha the padding byte is scaled like
  // alpha (the channels are filtered one by one) and then overwritten.
  const ImageView view(pixels.data, region.width, region.height,
                       static_cast<std::size_t>(region.width) * 4);
  const FitPlacement placement = fitImageInto(view, width, height, image);
  if (!region.alpha) {
    for (int y = placement.top; y < placement.top + placement.height; ++y) {
      std::uint8_t* row = image.row(y) + static_cast<std::size_t>(placement.left) * 4;
      for (int x = 0; x < placement.width; ++x) {
        std::uint32_t word;
        std::memcpy(&word, row + x * 4, 4);
        word |= 0xff000000u;
        std::memcpy(row + x * 4, &word, 4);
      }
    }
  }
  return Outcome::image;
}

}  // namespace glimpse

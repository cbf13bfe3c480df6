/*
 * Reads the pixels of one window from the X server as BGRA, whole or by rows, scaled if wanted.
 * What the server supports is asked once and shared by the readers, as are the counts of
 * redirected windows. A reader finds the window's top-level ancestor, locates the pixels, then
 * reads them through shared memory or a plain reply. Locating also decides the source: the window
 * itself, or the composite pixmap of its top-level window while something covers it. Damage events
 * set a flag that takeChange() consumes, so a caller can leave out reads of an unchanged window.
 */
#include "platform/x11/x11_capture_reader.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
  // The cookies passed here come from checked requests, whose errors xcb would keep for a later
  // check; discarding drops them when they arrive.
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

// Compares outer rectangles. A window's x and y are the corner of its border, which adds its width
// on both sides, hence the factor 2. Windows that merely touch do not overlap: one at x 0 and 100
// wide ends at 100, and 100 < 100 is false for a neighbour that starts there.
bool overlaps(const xcb_get_geometry_reply_t& a, const xcb_get_geometry_reply_t& b) {
  const int aRight = a.x + a.width + 2 * a.border_width;
  const int aBottom = a.y + a.height + 2 * a.border_width;
  const int bRight = b.x + b.width + 2 * b.border_width;
  const int bBottom = b.y + b.height + 2 * b.border_width;
  return a.x < bRight && b.x < aRight && a.y < bBottom && b.y < aBottom;
}

}  // namespace

// Each version query waits for its answer, so construction costs a few round trips and later reads
// need not ask again. An extension that is absent or does not answer leaves its flag off, and the
// readers then do without it.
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
    // The server assigns event numbers to extensions at run time, so the number is the extension's
    // base plus the event's offset.
    damageNotifyEvent_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
  }
  bool sharedPixmaps = false;
  if (connection_->extension(&xcb_shm_id)) {
    xcb_generic_error_t* error = nullptr;
    auto version = reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), &error), error);
    hasShm_ = version != nullptr;
    // Scaling on the server draws into a pixmap laid over the shared segment, so it needs shared
    // pixmaps, in the same Z layout as the images that are read.
    sharedPixmaps =
        version && version->shared_pixmaps && version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
  }

  // Visuals whose pixels are 32-bit little-endian words with red, green and blue in the low
  // three bytes: read as they are, they are BGRA in memory.
  const xcb_setup_t* setup = xcb_get_setup(c);
  // With the other byte order the table of visuals stays empty, and no picture formats are looked
  // up.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return;
  // Depth does not tell the storage size: a pixel of depth 24 may take 24 or 32 bits. The pixmap
  // formats give the size for each depth.
  std::map<std::uint8_t, std::uint8_t> bitsPerPixel;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
       xcb_format_next(&format)) {
    bitsPerPixel[format.data->depth] = format.data->bits_per_pixel;
  }
  for (auto depth = xcb_screen_allowed_depths_iterator(connection_->screen()); depth.rem;
       xcb_depth_next(&depth)) {
    // A depth without a pixmap format reads as 0 bits here and is skipped as well.
    if (bitsPerPixel[depth.data->depth] != 32 || depth.data->depth < 24)
      continue;
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
         xcb_visualtype_next(&visual)) {
      const xcb_visualtype_t& type = *visual.data;
      if (type.red_mask == 0xff0000 && type.green_mask == 0xff00 && type.blue_mask == 0xff &&
          (type._class == XCB_VISUAL_CLASS_TRUE_COLOR ||
           type._class == XCB_VISUAL_CLASS_DIRECT_COLOR)) {
        // The colours take 24 bits. At depth 32 the remaining byte is alpha; at depth 24 it is
        // padding, and the stored false means readable but opaque.
        visualAlpha_[type.visual_id] = depth.data->depth == 32;
      }
    }
  }
  // Comes after the loop above because findPictureFormats() asks readable() about each visual.
  if (sharedPixmaps && connection_->extension(&xcb_render_id))
    findPictureFormats(c);
}

// Finds the 32-bit format that scaled output is drawn in, then the Render format of each readable
// visual. The early returns leave visualFormats_ empty, so pictureFormat() gives XCB_NONE.
void X11CaptureServer::findPictureFormats(xcb_connection_t* c) {
  xcb_generic_error_t* error = nullptr;
  auto version =
      reply(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), &error), error);
  // Transforms and filters arrived in 0.6.
  if (!version || (version->major_version == 0 && version->minor_version < 6))
    return;
  auto formats = reply(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), &error), error);
  if (!formats)
    return;
  for (auto format = xcb_render_query_pict_formats_formats_iterator(formats.get()); format.rem;
       xcb_render_pictforminfo_next(&format)) {
    const xcb_render_pictforminfo_t& info = *format.data;
    const xcb_render_directformat_t& direct = info.direct;
    // Shifts are bit positions in the pixel word. With blue at 0 and alpha at 24, a little-endian
    // word lies in memory as B, G, R, A, the same order as the pixels that are read directly.
    if (info.type == XCB_RENDER_PICT_TYPE_DIRECT && info.depth == 32 && direct.alpha_shift == 24 &&
        direct.alpha_mask == 0xff && direct.red_shift == 16 && direct.red_mask == 0xff &&
        direct.green_shift == 8 && direct.green_mask == 0xff && direct.blue_shift == 0 &&
        direct.blue_mask == 0xff) {
      bgraFormat_ = info.id;
    }
  }
  if (bgraFormat_ == XCB_NONE)
    return;
  for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.get()); screen.rem;
       xcb_render_pictscreen_next(&screen)) {
    for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
         xcb_render_pictdepth_next(&depth)) {
      for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
           xcb_render_pictvisual_next(&visual)) {
        if (readable(visual.data->visual))
          visualFormats_[visual.data->visual] = visual.data->format;
      }
    }
  }
}

xcb_render_pictformat_t X11CaptureServer::pictureFormat(xcb_visualid_t visual) const {
  auto found = visualFormats_.find(visual);
  return found == visualFormats_.end() ? XCB_NONE : found->second;
}

bool X11CaptureServer::hasAlpha(xcb_visualid_t visual) const {
  auto found = visualAlpha_.find(visual);
  return found != visualAlpha_.end() && found->second;
}

// Counts the users of a window's redirection, so that several readers can share one. The first
// call takes the count from 0 to 1, sends the request and returns true; a second one takes it to 2
// and returns false. Each call needs a matching unredirect().
bool X11CaptureServer::redirect(xcb_window_t window) {
  // The request is queued under the lock, so that redirect and unredirect requests go out in the
  // order in which the counts changed.
  MutexLock lock(redirectsMutex_);
  if (redirects_[window]++ > 0)
    return false;
  // Automatic redirection: the server still shows the window; it only keeps all of its pixels.
  discard(connection_->get(), xcb_composite_redirect_window_checked(
                                  connection_->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  return true;
}

// The last user ends the redirection; a window that is not in the map is ignored. The flush is
// here because no further request may follow to carry this one along.
void X11CaptureServer::unredirect(xcb_window_t window) {
  MutexLock lock(redirectsMutex_);
  auto found = redirects_.find(window);
  if (found == redirects_.end() || --found->second > 0)
    return;
  redirects_.erase(found);
  discard(connection_->get(), xcb_composite_unredirect_window_checked(
                                  connection_->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  xcb_flush(connection_->get());
}

// Makes the segment at least `bytes` large. A larger one is kept, so frames of a steady size reuse
// it. Growing replaces the segment: the address and the id from before no longer hold, so callers
// take both after this call. On failure the object is left empty, as the old segment has already
// been released.
bool X11SharedMemory::ensure(std::size_t bytes) {
  if (size_ >= bytes)
    return true;
  release();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* attached = shmat(id, nullptr, 0);
  if (attached == reinterpret_cast<void*>(-1)) {
    // System V segments outlive the process unless they are removed, and nobody else knows this
    // one.
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t created = xcb_generate_id(connection_);
  // Waits for the server's answer, so that the server has attached before the segment is marked
  // for removal, or is known to be unable to.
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

// Lets go on both sides: the server's detach is queued, the local mapping goes at once. The
// cleared fields make a second call do nothing and make the next ensure() start afresh.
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
  // Points into the shared segment, where the next read overwrites it, or into `plain`, which
  // frees it with this object.
  const std::uint8_t* data = nullptr;
  XcbReply<xcb_get_image_reply_t> plain{nullptr, &std::free};
};

// `client` may lie deep inside a window manager's frame; the top-level window is looked up later.
// If no shared memory is passed in, the reader makes its own at the first read that wants it.
// Change tracking needs both Composite and Damage; without it eventHandler_ stays 0 and
// takeChange() reports a change on each call.
X11WindowReader::X11WindowReader(std::shared_ptr<X11CaptureServer> server, xcb_window_t client,
                                 std::shared_ptr<X11SharedMemory> sharedMemory)
    : server_(std::move(server)),
      connection_(server_->connection().get()),
      client_(client),
      sharedMemory_(std::move(sharedMemory)) {
  if (server_->hasComposite() && server_->hasDamage()) {
    // The handler holds a weak reference, so it neither keeps the state alive nor touches it once
    // the reader has gone.
    std::weak_ptr<DamageState> weak = damageState_;
    const std::uint8_t notifyType = server_->damageNotifyEvent();
    eventHandler_ =
        server_->connection().addEventHandler([weak, notifyType](const xcb_generic_event_t& event) {
          // The top bit marks events that another client sent, so it is masked off before
          // comparing.
          if ((event.response_type & 0x7f) != notifyType)
            return;
          auto state = weak.lock();
          const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
          // The connection is shared, so notifications for other readers' damage objects arrive
          // here too; the id picks out this reader's.
          if (state && notify.damage == state->damage.load())
            state->changed = true;
        });
  }
}

// The order matters: the event handler goes before the state it reports to, and the scaled pixmap
// before the shared memory that it lies on. The flush sends the queued releases, since this reader
// makes no further request.
X11WindowReader::~X11WindowReader() {
  if (eventHandler_ != 0)
    server_->connection().removeEventHandler(eventHandler_);
  releaseTarget();
  releaseScaledPixmap();
  sharedMemory_.reset();
  xcb_flush(connection_);
}

// Walks from the client up to the child of the root, one round trip per level, and notes the path
// in lineage_, client first. For a client C in a frame F that gives {C, F}, with F as top_. False
// means that a window on the way has gone; lineage_ is then incomplete and top_ as it was.
bool X11WindowReader::retarget() {
  // The top-level window is the ancestor whose parent is the root.
  xcb_window_t window = client_;
  lineage_.clear();
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    auto tree = reply(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &error), error);
    if (!tree)
      return false;
    lineage_.push_back(window);
    // A parent of XCB_NONE ends the walk when the client is itself the root.
    if (tree->parent == tree->root || tree->parent == XCB_NONE)
      break;
    window = tree->parent;
  }
  // The same top-level window keeps its redirection, damage object and pixmap.
  if (window == top_)
    return true;
  // Has to run while top_ still names the old window, whose redirection it gives back.
  releaseTarget();
  top_ = window;
  updateRedirection(hiddenInPart());
  if (eventHandler_ != 0) {
    damage_ = xcb_generate_id(connection_);
    // At this level the server reports once, when the damage stops being empty. A busy window thus
    // costs one event until takeChange() empties the damage again.
    xcb_damage_create(connection_, damage_, top_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damageState_->damage = damage_;
  }
  // A new target counts as changed. This also covers damage reported before its id was stored
  // above.
  damageState_->changed = true;
  xcb_flush(connection_);
  return true;
}

// Gives back what belongs to top_ and forgets it. With the id in damageState_ cleared, a late
// notification no longer matches.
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
  // The flag is cleared before the damage is emptied. The other way round, a notification that
  // came in between would be wiped out, and its change lost until the next one.
  if (!damageState_->changed.exchange(false))
    return false;
  // Sent with the requests of the read that follows, before its pixels are taken.
  if (damage_ != XCB_NONE)
    xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
  return true;
}

// Asks for the stacking order and the geometry together, then lets the other overload send the
// queries about the windows above, as none are prepared here.
bool X11WindowReader::hiddenInPart() {
  const xcb_window_t root = server_->connection().root();
  auto treeCookie = xcb_query_tree(connection_, root);
  auto topGeometryCookie = xcb_get_geometry(connection_, top_);
  xcb_generic_error_t* error = nullptr;
  auto tree = reply(xcb_query_tree_reply(connection_, treeCookie, &error), error);
  auto topGeometry = reply(xcb_get_geometry_reply(connection_, topGeometryCookie, &error), error);
  return hiddenInPart(tree.get(), topGeometry.get(), {});
}

// Only sends the queries. Each reply has to be taken or discarded later, or xcb keeps it for as
// long as the connection lives.
std::vector<X11WindowReader::WindowQueries> X11WindowReader::queryWindows(
    const std::vector<xcb_window_t>& windows) {
  std::vector<WindowQueries> queries;
  queries.reserve(windows.size());
  for (xcb_window_t window : windows) {
    queries.push_back({window, xcb_get_window_attributes(connection_, window),
                       xcb_get_geometry(connection_, window)});
  }
  return queries;
}

// Tells whether the window's pixels on screen may be incomplete: it reaches past the screen, or
// the rectangle of a viewable window above overlaps it. A missing reply counts as hidden. It uses
// up the replies of `sent` on each path, and leaves the windows above in above_ for the next
// batch.
bool X11WindowReader::hiddenInPart(xcb_query_tree_reply_t* tree,
                                   const xcb_get_geometry_reply_t* topGeometry,
                                   std::vector<WindowQueries> sent) {
  const auto discardAll = [this](const std::vector<WindowQueries>& queries) {
    for (const WindowQueries& query : queries) {
      xcb_discard_reply(connection_, query.attributes.sequence);
      xcb_discard_reply(connection_, query.geometry.sequence);
    }
  };
  const xcb_screen_t& screen = *server_->connection().screen();
  // On a screen 1920 pixels wide, a window at x 1900 with a width of 100 ends at 2000 and so
  // counts as hidden in part.
  if (!tree || !topGeometry || topGeometry->x < 0 || topGeometry->y < 0 ||
      topGeometry->x + topGeometry->width + 2 * topGeometry->border_width >
          screen.width_in_pixels ||
      topGeometry->y + topGeometry->height + 2 * topGeometry->border_width >
          screen.height_in_pixels) {
    discardAll(sent);
    return true;
  }
  // Root children come bottom to top: only the ones above the window can cover it.
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  const xcb_window_t* self = std::find(children, children + count, top_);
  // The window itself is skipped. If it is not among the children, `self` is already the end, and
  // adding 1 would step past it.
  above_.assign(self + (self == children + count ? 0 : 1), children + count);
  // The queries sent with the tree's are used when the same windows are still above.
  const bool sameWindows = std::equal(
      sent.begin(), sent.end(), above_.begin(), above_.end(),
      [](const WindowQueries& query, xcb_window_t window) { return query.window == window; });
  // The stack changed since the queries went out, so their answers concern the wrong windows. This
  // costs another round trip.
  if (!sameWindows) {
    discardAll(sent);
    sent = queryWindows(above_);
  }
  bool hidden = false;
  xcb_generic_error_t* error = nullptr;
  // Goes on after a hit, because the remaining replies must be taken as well.
  for (const WindowQueries& query : sent) {
    auto attributes =
        reply(xcb_get_window_attributes_reply(connection_, query.attributes, &error), error);
    auto geometry = reply(xcb_get_geometry_reply(connection_, query.geometry, &error), error);
    hidden = hidden || (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
                        overlaps(*geometry, *topGeometry));
  }
  return hidden;
}

// Keeps the top-level window redirected only while it is hidden in part; otherwise the window is
// read directly. It acts just when the answer changes, so redirect() and unredirect() stay paired.
void X11WindowReader::updateRedirection(bool hidden) {
  const bool wanted = server_->hasComposite() && hidden;
  if (wanted == redirected_)
    return;
  if (wanted) {
    // Fresh only if this call started the redirection. When another user already holds one, the
    // server has been keeping the pixels.
    freshRedirect_ = server_->redirect(top_);
  } else {
    server_->unredirect(top_);
    freshRedirect_ = false;
  }
  redirected_ = wanted;
  // The pixels now come from another source, so the next takeChange() has to report a change.
  damageState_->changed = true;
  xcb_flush(connection_);
}

// Blocks the calling thread after a new redirection, while the covered parts are being repainted.
// It ends after 50 ms without a change, or at kRepaintLimit. The change flag is still set from the
// redirection, so the first pass, about 5 ms in, restarts the quiet period: a window that draws
// nothing is waited for about 55 ms, if the limit allows.
void X11WindowReader::awaitRepaintAfterRedirect() {
  using namespace std::chrono_literals;
  if (!takeFreshRedirect() || eventHandler_ == 0 || !hiddenInPart())
    return;
  constexpr auto kQuiet = 50ms;
  const auto start = std::chrono::steady_clock::now();
  auto lastChange = start;
  for (auto now = start; now - start < kRepaintLimit && now - lastChange < kQuiet;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(5ms);
    if (takeChange())
      lastChange = std::chrono::steady_clock::now();
  }
  // The loop consumed the flag; it is set again so that the next takeChange() still leads to a
  // read.
  damageState_->changed = true;
}

// Gets a segment of at least `bytes`, or says that plain reads are needed. It may replace the
// segment, so its address and id are to be taken after this call. A failure is remembered, and
// later reads do not try again.
bool X11WindowReader::sharedMemoryFor(std::size_t bytes) {
  if (!server_->hasShm() || sharedMemoryFailed_)
    return false;
  if (!sharedMemory_)
    sharedMemory_ = std::make_shared<X11SharedMemory>(connection_);
  if (sharedMemory_->ensure(bytes))
    return true;
  // The server cannot share memory with us (another host, or no segment): read plainly.
  sharedMemoryFailed_ = true;
  // The scaled pixmap lies on the segment, so it goes first.
  releaseScaledPixmap();
  sharedMemory_.reset();
  return false;
}

// Reads a rectangle of a 32-bit drawable into tightly packed rows; locate() has checked the format
// by then. A rectangle that the server refuses, as when the window has gone or been unmapped,
// gives false.
bool X11WindowReader::readPixels(xcb_drawable_t drawable, int x, int y, int width, int height,
                                 Pixels& pixels) {
  // Widened before multiplying, so that the product is not computed in int: 1920 × 1080 × 4 is
  // 8,294,400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (sharedMemoryFor(bytes)) {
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
    // The reply carries no pixels; its arrival says that the server has finished writing them to
    // the segment.
    pixels.data = sharedMemory_->data();
    return true;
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
  // Callers read `bytes` bytes from the data, so a shorter reply is refused.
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

// Finds where the client's pixels are now; `region` is filled in only with Outcome::image.
X11WindowReader::Outcome X11WindowReader::locate(Region& region) {
  // The lineage found last time is checked in the batch below; only when it changed is it
  // looked up again, one window after another.
  if (lineage_.empty() && !retarget())
    return Outcome::gone;
  // Runs at most twice. The first pass checks the remembered lineage. If that changed, retarget()
  // walks the tree anew, and the second pass skips the check and so returns an outcome.
  for (bool checked = false;; checked = true) {
    std::optional<Outcome> outcome = locateInLineage(region, !checked);
    if (outcome)
      return *outcome;
    if (!retarget())
      return Outcome::gone;
  }
}

// Gives nullopt only when `check` is set and the window was reparented, or one of its ancestors
// was or has gone; the caller then has to retarget() and try again.
std::optional<X11WindowReader::Outcome> X11WindowReader::locateInLineage(Region& region,
                                                                         bool check) {
  // One batch: whether the window is hidden in part (the windows above it as last seen
  // included), and where its pixels are both in the window and in the top-level window's
  // pixmap.
  const xcb_window_t root = server_->connection().root();
  // The requests go out before the first reply is awaited, so they share one round trip.
  auto treeCookie = xcb_query_tree(connection_, root);
  auto clientAttributesCookie = xcb_get_window_attributes(connection_, client_);
  auto topAttributesCookie = xcb_get_window_attributes(connection_, top_);
  auto clientGeometryCookie = xcb_get_geometry(connection_, client_);
  auto topGeometryCookie = xcb_get_geometry(connection_, top_);
  auto offsetCookie = xcb_translate_coordinates(connection_, client_, top_, 0, 0);
  std::vector<WindowQueries> aboveQueries = queryWindows(above_);
  std::vector<xcb_query_tree_cookie_t> lineageCookies;
  if (check) {
    for (xcb_window_t window : lineage_)
      lineageCookies.push_back(xcb_query_tree(connection_, window));
  }
  xcb_generic_error_t* error = nullptr;
  bool sameLineage = true;
  for (std::size_t i = 0; i < lineageCookies.size(); ++i) {
    auto parent = reply(xcb_query_tree_reply(connection_, lineageCookies[i], &error), error);
    // With the lineage {C, F}, C's parent must still be F, and F's parent the root.
    sameLineage = sameLineage && parent &&
                  parent->parent == (i + 1 < lineage_.size() ? lineage_[i + 1] : root);
  }
  auto tree = reply(xcb_query_tree_reply(connection_, treeCookie, &error), error);
  auto clientAttributes =
      reply(xcb_get_window_attributes_reply(connection_, clientAttributesCookie, &error), error);
  auto topAttributes =
      reply(xcb_get_window_attributes_reply(connection_, topAttributesCookie, &error), error);
  auto clientGeometry =
      reply(xcb_get_geometry_reply(connection_, clientGeometryCookie, &error), error);
  auto topGeometry = reply(xcb_get_geometry_reply(connection_, topGeometryCookie, &error), error);
  auto offset = reply(xcb_translate_coordinates_reply(connection_, offsetCookie, &error), error);
  // Comes before the early returns below, because it takes or discards the replies to
  // aboveQueries.
  const bool hidden = hiddenInPart(tree.get(), topGeometry.get(), std::move(aboveQueries));
  if (!sameLineage)
    return std::nullopt;
  if (!clientAttributes || !topAttributes || !clientGeometry || !topGeometry || !offset)
    return Outcome::gone;
  // May switch the redirection on or off, so redirected_ is read only after it.
  updateRedirection(hidden);
  // The pixels come from the top-level window's pixmap, or from the window itself.
  const bool composite = redirected_;
  // The pixmap has the top-level window's format, so that window's visual describes the pixels,
  // even where the client's differs.
  const auto& sourceAttributes = composite ? topAttributes : clientAttributes;
  const auto& sourceGeometry = composite ? topGeometry : clientGeometry;
  // Viewable: the window and all of its ancestors are mapped.
  if (clientAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
    return Outcome::notViewable;
  if (!server_->readable(sourceAttributes->visual))
    return Outcome::unsupported;

  // Without redirection the client is read directly, from its own corner.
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
  // Cut to what the pixmap holds. A top-level window 800 wide with a border of 1 has a pixmap 802
  // wide; a client 800 wide that starts at x 5 in it is read up to min(800, 802 - 5) = 797
  // columns.
  const int width = std::min<int>(clientGeometry->width, limitWidth - x);
  const int height = std::min<int>(clientGeometry->height, limitHeight - y);
  if (width <= 0 || height <= 0 || x < 0 || y < 0)
    return Outcome::notViewable;

  // While redirected, the drawable is pixmap_, which the next locate() frees, so a region is to be
  // used before that.
  region = {drawable,
            x,
            y,
            width,
            height,
            server_->hasAlpha(sourceAttributes->visual),
            sourceAttributes->visual};
  return Outcome::image;
}

bool X11WindowReader::withRows(const Region& region, int firstRow, int rowCount,
                               const std::function<void(const ImageView&)>& use) {
  Pixels pixels;
  if (!readPixels(region.drawable, region.x, region.y + firstRow, region.width, rowCount, pixels))
    return false;
  use(ImageView(pixels.data, region.width, rowCount, static_cast<std::size_t>(region.width) * 4));
  return true;
}

// Copies the rows into an image of their own, which outlives the next read. The resize reuses the
// memory that `band` already has, where that is enough.
bool X11WindowReader::readRows(const Region& region, int firstRow, int rowCount, Image& band) {
  return withRows(region, firstRow, rowCount, [&](const ImageView& rows) {
    band.width = rows.width;
    band.height = rows.height;
    band.stride = rows.stride;
    band.pixels.resize(band.stride * static_cast<std::size_t>(band.height));
    const std::size_t words = static_cast<std::size_t>(rows.width) * rows.height;
    if (region.alpha) {
      std::memcpy(band.pixels.data(), rows.data, words * 4);
      return;
    }
    // Without alpha the fourth byte is padding: make every pixel opaque while copying.
    auto* to = band.pixels.data();
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t word;
      // Copied through a word with memcpy, as the bytes need not be aligned for one.
      std::memcpy(&word, rows.data + i * 4, 4);
      // In a little-endian word the top byte is the fourth in memory: red, 0x00ff0000, becomes
      // 0xffff0000.
      word |= 0xff000000u;
      std::memcpy(to + i * 4, &word, 4);
    }
  });
}

// Fits the window into width × height. Where the server can scale, only the scaled pixels are
// transferred; otherwise the whole region is read and scaled here.
X11WindowReader::Outcome X11WindowReader::readFrame(int width, int height, Image& image) {
  Region region;
  if (const Outcome outcome = locate(region); outcome != Outcome::image)
    return outcome;
  const FitPlacement placement = fitPlacement(region.width, region.height, width, height);
  if (scalesOnServer(region, placement.width, placement.height)) {
    // Relies on the scalesOnServer() call just before, which made sure that the segment is large
    // enough for the result.
    if (!scaleOnServer(region, placement.width, placement.height))
      return Outcome::gone;
    const ImageView scaled(sharedMemory_->data(), placement.width, placement.height,
                           static_cast<std::size_t>(placement.width) * 4);
    // Copies out of the segment before another read can overwrite it. It needs no step to make the
    // pixels opaque, as Render treats a format without alpha as opaque.
    placeImage(scaled, placement, width, height, image);
    return Outcome::image;
  }
  Pixels pixels;
  if (!readPixels(region.drawable, region.x, region.y, region.width, region.height, pixels))
    return Outcome::gone;
  // Scaled straight from the server's pixels; without alpha the padding byte becomes opaque.
  const ImageView view(pixels.data, region.width, region.height,
                       static_cast<std::size_t>(region.width) * 4);
  fitImageInto(view, width, height, image,
               region.alpha ? SourceAlpha::premultiplied : SourceAlpha::padding);
  return Outcome::image;
}

bool X11WindowReader::scalesOnServer(const Region& region, int width, int height) {
  // Up to 2:1 the bilinear filter takes every source pixel into account and never samples
  // outside the region; beyond that it would skip pixels, so the client's area average scales.
  const auto withinHalving = [](int from, int to) { return to <= from && from <= 2 * to; };
  // Going from 1600 to 800 passes, since 1600 <= 2 × 800; to 799 it does not, since 1600 > 1598.
  // Enlarging fails the first comparison, and an unchanged size is left to the plain read. The
  // memory request comes last because it may allocate.
  return server_->scalesOnServer(region.visual) && withinHalving(region.width, width) &&
         withinHalving(region.height, height) &&
         (region.width != width || region.height != height) &&
         sharedMemoryFor(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

// Draws the region, scaled, into a pixmap that lies on the shared segment, so the result needs no
// transfer of its own. The pixmap and its picture are kept between frames.
bool X11WindowReader::scaleOnServer(const Region& region, int width, int height) {
  // A segment that was replaced has a new id, so the comparison also notices when the pixmap lies
  // on memory that has been given up.
  if (scaledSegment_ != sharedMemory_->segment() || scaledWidth_ != width ||
      scaledHeight_ != height) {
    releaseScaledPixmap();
    scaledPixmap_ = xcb_generate_id(connection_);
    xcb_shm_create_pixmap(connection_, scaledPixmap_, server_->connection().root(),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 32,
                          sharedMemory_->segment(), 0);
    scaledPicture_ = xcb_generate_id(connection_);
    xcb_render_create_picture(connection_, scaledPicture_, scaledPixmap_, server_->bgraFormat(), 0,
                              nullptr);
    scaledSegment_ = sharedMemory_->segment();
    scaledWidth_ = width;
    scaledHeight_ = height;
  }
  // The source picture maps output pixel centres onto the region: x' = x × sx + left. Children
  // are drawn into it as they are on screen.
  const xcb_render_picture_t source = xcb_generate_id(connection_);
  const std::uint32_t subwindowMode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  discard(connection_,
          xcb_render_create_picture_checked(connection_, source, region.drawable,
                                            server_->pictureFormat(region.visual),
                                            XCB_RENDER_CP_SUBWINDOW_MODE, &subwindowMode));
  // Render takes 16.16 fixed-point numbers: 1.5 becomes 98304.
  const auto fixed = [](double value) {
    return static_cast<xcb_render_fixed_t>(std::lround(value * 65536.0));
  };
  // The matrix leads from output to source. For a region 1600 wide at x 5 scaled to 800, sx is 2:
  // the first output pixel has its centre at 0.5, which maps to 0.5 × 2 + 5 = 6, the edge between
  // source columns 5 and 6, so the filter averages the two.
  const xcb_render_transform_t transform{fixed(static_cast<double>(region.width) / width),
                                         0,
                                         fixed(region.x),
                                         0,
                                         fixed(static_cast<double>(region.height) / height),
                                         fixed(region.y),
                                         0,
                                         0,
                                         fixed(1)};
  xcb_render_set_picture_transform(connection_, source, transform);
  static constexpr char kFilter[] = "bilinear";
  // The length leaves out the terminating zero.
  xcb_render_set_picture_filter(connection_, source, sizeof kFilter - 1, kFilter, 0, nullptr);
  // Checked: its answer says that the pixels are in place, or that the window went.
  const xcb_void_cookie_t composite = xcb_render_composite_checked(
      connection_, XCB_RENDER_PICT_OP_SRC, source, XCB_NONE, scaledPicture_, 0, 0, 0, 0, 0, 0,
      static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  // Requests are carried out in order, so the picture can be freed before the answer to the
  // drawing is awaited.
  discard(connection_, xcb_render_free_picture_checked(connection_, source));
  xcb_generic_error_t* error = xcb_request_check(connection_, composite);
  // Noted before the trace takes the error over.
  const bool scaled = error == nullptr;
  traceXError(nullptr, error, "scaling a window for capture");
  return scaled;
}

// Has to come before the segment is given up. The cleared fields make the next scaleOnServer()
// build a new pixmap.
void X11WindowReader::releaseScaledPixmap() {
  if (scaledPicture_ != XCB_NONE)
    discard(connection_, xcb_render_free_picture_checked(connection_, scaledPicture_));
  if (scaledPixmap_ != XCB_NONE)
    discard(connection_, xcb_free_pixmap_checked(connection_, scaledPixmap_));
  scaledPicture_ = scaledPixmap_ = XCB_NONE;
  scaledSegment_ = XCB_NONE;
  scaledWidth_ = scaledHeight_ = 0;
}

}  // namespace glimpse

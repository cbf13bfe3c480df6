#pragma once

#include "platform/common/owned_handle.h"

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_subcompositor;
struct wl_subsurface;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_relative_pointer_manager_v1;
struct zwp_relative_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace glimpse {

// The end of each kind of Wayland object the adapters hold: its protocol's destroy request (or,
// for a kind without one, dropping the proxy on this side); a display disconnects. The
// generated destroy calls are static inline, so they are wrapped here once for every file.
void destroyWaylandObject(wl_buffer* object);
void destroyWaylandObject(wl_callback* object);
void destroyWaylandObject(wl_compositor* object);
void destroyWaylandObject(wl_display* object);
void destroyWaylandObject(wl_output* object);
void destroyWaylandObject(wl_pointer* object);
void destroyWaylandObject(wl_registry* object);
void destroyWaylandObject(wl_seat* object);
void destroyWaylandObject(wl_shm* object);
void destroyWaylandObject(wl_subcompositor* object);
void destroyWaylandObject(wl_subsurface* object);
void destroyWaylandObject(wl_surface* object);
void destroyWaylandObject(zwlr_layer_shell_v1* object);
void destroyWaylandObject(zwlr_layer_surface_v1* object);
void destroyWaylandObject(zwlr_screencopy_frame_v1* object);
void destroyWaylandObject(zwlr_screencopy_manager_v1* object);
void destroyWaylandObject(zwlr_virtual_pointer_manager_v1* object);
void destroyWaylandObject(zwlr_virtual_pointer_v1* object);
void destroyWaylandObject(zwp_relative_pointer_manager_v1* object);
void destroyWaylandObject(zwp_relative_pointer_v1* object);
void destroyWaylandObject(zwp_virtual_keyboard_manager_v1* object);
void destroyWaylandObject(zwp_virtual_keyboard_v1* object);
void destroyWaylandObject(zxdg_output_manager_v1* object);
void destroyWaylandObject(zxdg_output_v1* object);

struct DestroyWaylandObject {
  template <typename Object>
  void operator()(Object* object) const {
    destroyWaylandObject(object);
  }
};

// One Wayland object of this client, ended once with its kind's destroy call.
template <typename Object>
using WaylandHandle = OwnedHandle<Object, DestroyWaylandObject>;

}  // namespace glimpse

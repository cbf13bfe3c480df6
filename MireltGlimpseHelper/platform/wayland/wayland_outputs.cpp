#include "platform/wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/wayland/wayland_connection.h"
#include "xdg-output-client.h"

namespace glimpse {

namespace {

void onPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto& output = *static_cast<WaylandOutput*>(data);
  output.logical.x = x;
  output.logical.y = y;
}
void onSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto& output = *static_cast<WaylandOutput*>(data);
  output.logical.width = width;
  output.logical.height = height;
}
void onDone(void*, zxdg_output_v1*) {}
void onText(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kListener{onPosition, onSize, onDone, onText, onText};

void onGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t) {}
void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT))
    return;
  auto& output = *static_cast<WaylandOutput*>(data);
  output.pixelWidth = width;
  output.pixelHeight = height;
}
void onOutputDone(void*, wl_output*) {}
void onScale(void*, wl_output*, std::int32_t) {}
void onOutputText(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{onGeometry, onMode,       onOutputDone,
                                             onScale,    onOutputText, onOutputText};

}  // namespace

double overlapArea(const CaptureRect& a, const CaptureRect& b) {
  const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

std::unique_ptr<WaylandOutputs> WaylandOutputs::bind(WaylandConnection& connection) {
  std::unique_ptr<WaylandOutputs> outputs(new WaylandOutputs());
  outputs->manager_ = connection.bind<zxdg_output_manager_v1>(zxdg_output_manager_v1_interface, 2);
  if (!outputs->manager_)
    return nullptr;
  for (const WaylandConnection::Global& global : connection.globals()) {
    if (global.interface != wl_output_interface.name)
      continue;
    auto output = std::make_unique<WaylandOutput>();
    output->output = static_cast<wl_output*>(wl_registry_bind(
        connection.registry(), global.name, &wl_output_interface, std::min(global.version, 3u)));
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(outputs->manager_, output->output);
    zxdg_output_v1_add_listener(output->xdgOutput, &kListener, output.get());
    outputs->outputs_.push_back(std::move(output));
  }
  if (!connection.roundtrip())
    return nullptr;
  return outputs;
}

WaylandOutputs::~WaylandOutputs() {
  for (const auto& output : outputs_) {
    zxdg_output_v1_destroy(output->xdgOutput);
    wl_output_destroy(output->output);
  }
  if (manager_)
    zxdg_output_manager_v1_destroy(manager_);
}

const WaylandOutput* WaylandOutputs::showingMost(const CaptureRect& rect) const {
  const WaylandOutput* best = nullptr;
  double bestArea = 0;
  for (const auto& output : outputs_) {
    const double area = overlapArea(output->logical, rect);
    if (area > bestArea) {
      best = output.get();
      bestArea = area;
    }
  }
  return best;
}

double WaylandOutputs::primaryHeight() const {
  for (const auto& output : outputs_)
    if (output->logical.x == 0 && output->logical.y == 0)
      return output->logical.height;
  return outputs_.empty() ? 0 : outputs_.front()->logical.height;
}

}  // namespace glimpse

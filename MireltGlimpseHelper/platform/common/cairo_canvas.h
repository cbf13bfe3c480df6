#pragma once

#include <cairo.h>

#include "platform/panels.h"

namespace glimpse {

// A panel canvas that draws with cairo.
class CairoCanvas : public PanelCanvas {
 public:
  explicit CairoCanvas(cairo_t* cairo) : cairo_(cairo) {}
  void fillRoundedRect(const PanelRect& rect, double radius, PanelColor color) override;

 private:
  cairo_t* cairo_;
};

// Draws `content` (width × height points) over what `cairo` holds, the whole drawing faded to
// `alpha`.
void paintPanelContent(cairo_t* cairo, const PanelDrawing& content, double width, double height,
                       double alpha);

}  // namespace glimpse

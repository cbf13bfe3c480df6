#include "platform/common/cairo_canvas.h"

#include <algorithm>
#include <numbers>

namespace glimpse {

void CairoCanvas::fillRoundedRect(const PanelRect& rect, double radius, PanelColor color) {
  radius = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_path(cairo_);
  cairo_arc(cairo_, rect.maxX() - radius, rect.y + radius, radius, -quarter, 0);
  cairo_arc(cairo_, rect.maxX() - radius, rect.maxY() - radius, radius, 0, quarter);
  cairo_arc(cairo_, rect.x + radius, rect.maxY() - radius, radius, quarter, 2 * quarter);
  cairo_arc(cairo_, rect.x + radius, rect.y + radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(cairo_);
  cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha);
  cairo_fill(cairo_);
}

void paintPanelContent(cairo_t* cairo, const PanelDrawing& content, double width, double height,
                       double alpha) {
  if (!content)
    return;
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  cairo_push_group(cairo);
  CairoCanvas canvas(cairo);
  content(canvas, width, height);
  cairo_pop_group_to_source(cairo);
  cairo_paint_with_alpha(cairo, std::clamp(alpha, 0.0, 1.0));
}

}  // namespace glimpse

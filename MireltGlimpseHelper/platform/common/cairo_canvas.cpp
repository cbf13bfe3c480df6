/*
 * Draws panel content with cairo and lays its text out with pango. paintPanelContent wraps the
 * caller's cairo context in a CairoCanvas and runs the content callback on it, and the callback's
 * calls then become fills, strokes, text and images. Drawing and measuring share createTextLayout,
 * so a measured size matches the font that is drawn. The canvas does not own the context; each
 * call sets the source colour, path and line width it needs, while layouts and image surfaces live
 * for one call.
 */
#include "platform/common/cairo_canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <numbers>

namespace glimpse {

namespace {

// The radius is limited to half the shorter side: 30 on a 100 × 20 rectangle becomes 10. The inner
// max keeps the upper bound at zero for a negative size, as std::clamp needs ordered bounds.
// cairo_arc joins each arc to the previous one with a straight line, which draws the sides, so the
// corners must stay in this order.
void roundedRectPath(cairo_t* cairo, const PanelRect& rect, double radius) {
  radius = std::clamp(radius, 0.0, std::max(std::min(rect.width, rect.height) / 2, 0.0));
  constexpr double quarter = std::numbers::pi / 2;
  cairo_new_path(cairo);
  cairo_arc(cairo, rect.maxX() - radius, rect.y + radius, radius, -quarter, 0);
  cairo_arc(cairo, rect.maxX() - radius, rect.maxY() - radius, radius, 0, quarter);
  cairo_arc(cairo, rect.x + radius, rect.maxY() - radius, radius, quarter, 2 * quarter);
  cairo_arc(cairo, rect.x + radius, rect.y + radius, radius, 2 * quarter, 3 * quarter);
  cairo_close_path(cairo);
}

void setColor(cairo_t* cairo, const PanelColor& color) {
  cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

PangoWeight pangoWeight(PanelFontWeight weight) {
  switch (weight) {
    case PanelFontWeight::regular:
      return PANGO_WEIGHT_NORMAL;
    case PanelFontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case PanelFontWeight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case PanelFontWeight::bold:
      return PANGO_WEIGHT_BOLD;
  }
  // A value that no case names falls back to the normal weight.
  return PANGO_WEIGHT_NORMAL;
}

// A one-line layout of `text` in the desktop's sans-serif font; a point is one pixel.
PangoLayout* createTextLayout(cairo_t* cairo, const std::string& text,
                              const PanelTextStyle& style) {
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_weight(font, pangoWeight(style.weight));
  // The absolute size bypasses the screen's resolution: 13 means 13 pixels, given in units of
  // 1/PANGO_SCALE.
  pango_font_description_set_absolute_size(font, style.fontSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // A line break in the text is shown as a glyph instead of starting a second line. The caller
  // releases the returned layout with g_object_unref.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

// An image surface holding a copy of `image` (premultiplied BGRA is cairo's ARGB32 on this
// byte order).
cairo_surface_t* imageSurface(const Image& image) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  // Cairo requires a flush before its pixels are written directly and cairo_surface_mark_dirty
  // afterwards. Rows are copied one by one because the stride is cairo's choice.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  for (int y = 0; y < image.height; ++y)
    std::memcpy(data + stride * static_cast<std::size_t>(y), image.row(y),
                static_cast<std::size_t>(image.width) * 4);
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

void CairoCanvas::fillRoundedRect(const PanelRect& rect, double radius, PanelColor color) {
  roundedRectPath(cairo_, rect, radius);
  setColor(cairo_, color);
  cairo_fill(cairo_);
}

void CairoCanvas::strokeRoundedRect(const PanelRect& rect, double radius, double lineWidth,
                                    PanelColor color) {
  // A stroke is centred on its path, so the path moves inward by half the line width to keep the
  // outer edge on `rect`. With width 2, a 100 × 50 rectangle gets a 98 × 48 path, and radius 10
  // becomes 9.
  const double inset = lineWidth / 2;
  roundedRectPath(cairo_,
                  {rect.x + inset, rect.y + inset, rect.width - lineWidth, rect.height - lineWidth},
                  radius - inset);
  cairo_set_line_width(cairo_, lineWidth);
  setColor(cairo_, color);
  cairo_stroke(cairo_);
}

void CairoCanvas::drawText(const std::string& text, const PanelRect& rect,
                           const PanelTextStyle& style) {
  // Written as a negation so that a NaN width is refused too. The height of `rect` is not used:
  // text starts at its top left corner and is shortened by width alone.
  if (!(rect.width > 0))
    return;
  PangoLayout* layout = createTextLayout(cairo_, text, style);
  pango_layout_set_width(layout, static_cast<int>(rect.width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  setColor(cairo_, style.color);
  cairo_move_to(cairo_, rect.x, rect.y);
  pango_cairo_show_layout(cairo_, layout);
  g_object_unref(layout);
}

void CairoCanvas::strokeLine(PanelPoint from, PanelPoint to, double lineWidth, PanelColor color) {
  cairo_new_path(cairo_);
  cairo_move_to(cairo_, from.x, from.y);
  cairo_line_to(cairo_, to.x, to.y);
  setColor(cairo_, color);
  cairo_set_line_width(cairo_, lineWidth);
  // Round caps reach half the line width beyond both end points.
  cairo_set_line_cap(cairo_, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cairo_);
}

void CairoCanvas::drawImage(const Image& image, const PanelRect& rect) {
  if (image.empty() || rect.width <= 0 || rect.height <= 0)
    return;
  // The smaller ratio fits the whole image and keeps its proportions; the translation centres it.
  // A 200 × 100 image in a 100 × 100 rectangle gets scale 0.5 and moves down by 25.
  const double scale = std::min(rect.width / image.width, rect.height / image.height);
  cairo_surface_t* surface = imageSurface(image);
  cairo_save(cairo_);
  cairo_translate(cairo_, rect.x + (rect.width - image.width * scale) / 2,
                  rect.y + (rect.height - image.height * scale) / 2);
  cairo_scale(cairo_, scale, scale);
  cairo_set_source_surface(cairo_, surface, 0, 0);
  // The filter belongs to the pattern that cairo_set_source_surface just created, so it has to be
  // set after that call.
  cairo_pattern_set_filter(cairo_get_source(cairo_), CAIRO_FILTER_BEST);
  cairo_paint(cairo_);
  cairo_restore(cairo_);
  cairo_surface_destroy(surface);
}

PanelSize measureTextLine(const std::string& text, const PanelTextStyle& style) {
  // Pango's default font map belongs to the calling thread, so any thread may measure.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  // Nothing is drawn here: the one-pixel surface just provides the context that the layout needs.
  // No width is set, so the text is measured without being shortened.
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = createTextLayout(cairo, text, style);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

void paintPanelContent(cairo_t* cairo, const PanelDrawing& content, double width, double height,
                       double alpha) {
  if (!content)
    return;
  cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
  // An opaque panel draws straight onto its surface; a translucent one through a group.
  const double opacity = std::clamp(alpha, 0.0, 1.0);
  // The group fades the drawing as a whole. At alpha 0.5, two overlapping opaque shapes faded one
  // by one would cover 0.75 where they meet; through the group they cover 0.5 everywhere.
  if (opacity < 1)
    cairo_push_group(cairo);
  CairoCanvas canvas(cairo);
  content(canvas, width, height);
  if (opacity < 1) {
    cairo_pop_group_to_source(cairo);
    cairo_paint_with_alpha(cairo, opacity);
  }
}

}  // namespace glimpse

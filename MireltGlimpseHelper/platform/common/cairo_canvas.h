#pragma once

#include <cairo.h>

#include <string>

#include "platform/panels.h"

namespace glimpse {

// A panel canvas that draws with cairo, its text with pango in the desktop's sans-serif font (a
// point is one pixel).
class CairoCanvas : public PanelCanvas {
 public:
  explicit CairoCanvas(cairo_t* cairo) : cairo_(cairo) {}
  void fillRoundedRect(const PanelRect& rect, double radius, PanelColor color) override;
  void strokeRoundedRect(const PanelRect& rect, double radius, double lineWidth,
                         PanelColor color) override;
  void drawText(const std::string& text, const PanelRect& rect,
                const PanelTextStyle& style) override;
  void strokeLine(PanelPoint from, PanelPoint to, double lineWidth, PanelColor color) override;
  void drawImage(const Image& image, const PanelRect& rect) override;

 private:
  cairo_t* cairo_;
};

// The size of `text` on one line as CairoCanvas draws it. Callable from any thread.
PanelSize measureTextLine(const std::string& text, const PanelTextStyle& style);

// Draws `content` (width × height points) over what `cairo` holds, the whole drawing faded to
// `alpha`.
void paintPanelContent(cairo_t* cairo, const PanelDrawing& content, double width, double height,
                       double alpha);

}  // namespace glimpse

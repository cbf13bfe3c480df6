#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <ranges>

namespace glimpse {

// The seam's geometry: its points and rectangles, and every rule between them, written once for
// all the components and adapters.

// The two coordinate spaces: global display coordinates and the panels' coordinates.
struct CaptureSpace;
struct PanelSpace;

// A point in a panel, or on a panel's canvas: origin at its top-left corner, y growing downward.
struct PanelPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

// A rectangle of the coordinate space `Space`. Left and top edges belong to a rectangle, right
// and bottom edges to the next one; rectangles that only touch share nothing.
template <typename Space>
struct BasicRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  // The part shared with `other`; an empty rectangle at the origin when they do not overlap.
  BasicRect intersection(const BasicRect& other) const {
    const double left = std::max(x, other.x), top = std::max(y, other.y);
    const double right = std::min(maxX(), other.maxX()), bottom = std::min(maxY(), other.maxY());
    if (!(right > left) || !(bottom > top))
      return {};
    return {left, top, right - left, bottom - top};
  }
  double intersectionArea(const BasicRect& other) const {
    const BasicRect shared = intersection(other);
    return shared.width * shared.height;
  }
  // True when the two share an area, not just an edge.
  bool intersects(const BasicRect& other) const { return intersection(other).width > 0; }
  // True when `other` lies wholly inside this rectangle (edges may touch).
  bool contains(const BasicRect& other) const {
    return other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
  }
  bool containsPoint(double pointX, double pointY) const {
    return pointX >= x && pointX < maxX() && pointY >= y && pointY < maxY();
  }
  bool contains(PanelPoint point) const requires std::same_as<Space, PanelSpace> {
    return containsPoint(point.x, point.y);
  }
  // Every coordinate times `factor`, as between points and pixels about the origin.
  BasicRect scaled(double factor) const {
    return {x * factor, y * factor, width * factor, height * factor};
  }

  friend bool operator==(const BasicRect&, const BasicRect&) = default;
};

// A rectangle in global display coordinates (points, origin at the top-left corner of the
// primary display, y growing downward): the window list's, the captures' and the host's.
using CaptureRect = BasicRect<CaptureSpace>;

// A rectangle in the panels' coordinates: points, origin at the bottom-left corner of the primary
// display (the first screen whose frame starts at (0, 0)), y growing upward. Also a rectangle in
// a panel or on its canvas, with the origin and direction of PanelPoint.
using PanelRect = BasicRect<PanelSpace>;

// The flip between the two spaces, y' = top − y − height, where `top` is the top edge of the
// primary display: the same rule takes a rectangle either way.
inline PanelRect panelRectOf(const CaptureRect& rect, double top) {
  return {rect.x, top - rect.maxY(), rect.width, rect.height};
}
inline CaptureRect captureRectOf(const PanelRect& rect, double top) {
  return {rect.x, top - rect.maxY(), rect.width, rect.height};
}

// The primary display of `displays`: the first whose frame (`frameOf` of it) starts at (0, 0),
// else the first one; the end when there are none.
template <std::ranges::forward_range Displays, typename FrameOf>
std::ranges::borrowed_iterator_t<Displays> primaryDisplay(Displays&& displays, FrameOf frameOf) {
  const auto atOrigin = std::ranges::find_if(displays, [&](const auto& display) {
    const auto& frame = std::invoke(frameOf, display);
    return frame.x == 0 && frame.y == 0;
  });
  return atOrigin != std::ranges::end(displays) ? atOrigin : std::ranges::begin(displays);
}

// The display of `displays` that shows most of `rect`, by the area its bounds (`boundsOf` of a
// display, in global coordinates) share with it; of equal shares the earlier display. The end
// when none shows any of it.
template <std::ranges::forward_range Displays, typename BoundsOf>
requires std::convertible_to<
    std::invoke_result_t<BoundsOf&, std::ranges::range_reference_t<Displays>>, CaptureRect>
    std::ranges::borrowed_iterator_t<Displays> displayShowingMost(Displays&& displays,
                                                                  const CaptureRect& rect,
                                                                  BoundsOf boundsOf) {
  auto best = std::ranges::end(displays);
  double bestArea = 0;
  for (auto display = std::ranges::begin(displays); display != std::ranges::end(displays);
       ++display) {
    const CaptureRect bounds = std::invoke(boundsOf, *display);
    if (const double area = bounds.intersectionArea(rect); area > bestArea) {
      best = display;
      bestArea = area;
    }
  }
  return best;
}

// The smallest rectangle that holds every part of `rect` that one of `displays` shows (their
// bounds, `boundsOf` of each, in global coordinates): no larger than the displays' extent
// however large `rect` is. Empty when no display shows any of it.
template <std::ranges::input_range Displays, typename BoundsOf>
requires std::convertible_to<
    std::invoke_result_t<BoundsOf&, std::ranges::range_reference_t<Displays>>, CaptureRect>
    CaptureRect partOnDisplays(const CaptureRect& rect, Displays&& displays, BoundsOf boundsOf) {
  CaptureRect part;
  for (auto&& display : displays) {
    const CaptureRect shown = rect.intersection(std::invoke(boundsOf, display));
    if (!(shown.width > 0))
      continue;
    if (!(part.width > 0)) {
      part = shown;
      continue;
    }
    const double left = std::min(part.x, shown.x), top = std::min(part.y, shown.y);
    part = {left, top, std::max(part.maxX(), shown.maxX()) - left,
            std::max(part.maxY(), shown.maxY()) - top};
  }
  return part;
}

}  // namespace glimpse

#pragma once

#include "image/image.h"

namespace glimpse {

// Resamples `source` to width × height pixels with a separable filter: an area average when a
// side shrinks (every source pixel contributes by its coverage), linear interpolation when it
// grows. Premultiplied pixels are filtered as they are, so edges against transparency stay
// clean. An empty source or target gives an empty image.
Image scaleImage(const Image& source, int width, int height);

// `source` scaled to fit width × height with its aspect ratio kept, centred on transparent black.
// A fit within a pixel of the target fills it exactly.
Image fitImage(const Image& source, int width, int height);

// The part of a fitted image that the source covers.
struct FittedArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// fitImage into `target`, whose memory is reused when it is already large enough (a stream's
// frames, say). Returns where the source landed.
FittedArea fitImageInto(const ImageView& source, int width, int height, Image& target);

}  // namespace glimpse

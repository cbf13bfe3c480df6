#pragma once

#include <memory>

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

// Where fitImage puts the picture inside its width × height target: its size and its offset.
struct FitPlacement {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
};
FitPlacement fitPlacement(int sourceWidth, int sourceHeight, int width, int height);

// The same filter (without the whole-factor shortcut), in bands of rows: output rows
// [firstRow, endRow) read only the source rows sourceRowsFor(firstRow, endRow), so a source far
// larger than its output never has to be in memory whole.
class RowBandScaler {
 public:
  struct Rows {
    int begin = 0;
    int end = 0;
  };

  RowBandScaler(int sourceWidth, int sourceHeight, int width, int height);

  Rows sourceRowsFor(int firstRow, int endRow) const;
  // Writes output rows [firstRow, endRow) to `target`, output row y at target row top + y and
  // column `left`. `band` holds the source rows sourceRowsFor(firstRow, endRow), full width.
  void scaleRows(const ImageView& band, int firstRow, int endRow, Image& target, int left = 0,
                 int top = 0) const;

 private:
  struct Filters;
  std::shared_ptr<const Filters> filters_;
  int sourceWidth_;
  int width_;
};

// What the fourth byte of a source pixel holds: alpha, or padding (pixels read without alpha).
enum class SourceAlpha { premultiplied, padding };

// fitImage into `target`, whose memory is reused when it is already large enough (a stream's
// frames, say). Returns where the picture landed; from a source with padding, its pixels are
// opaque.
FitPlacement fitImageInto(const ImageView& source, int width, int height, Image& target,
                          SourceAlpha alpha = SourceAlpha::premultiplied);

// Sizes `target` as width × height (reusing its memory) and copies `picture`, of the placement's
// size, to the placement; the rest is transparent black.
void placeImage(const ImageView& picture, const FitPlacement& placement, int width, int height,
                Image& target);

// Makes the placement's pixels of `target` opaque: pixels read without alpha carry padding in
// their fourth byte, which the filters scale like alpha, channel by channel.
void makeOpaque(const FitPlacement& placement, Image& target);

}  // namespace glimpse

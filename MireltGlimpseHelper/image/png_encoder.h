#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/result.h"
#include "image/image.h"

namespace glimpse {

// Encodes an image as an 8-bit sRGB PNG: RGB when every pixel is opaque, else RGBA with the alpha
// un-premultiplied as PNG requires.
// Large images are filtered and compressed in bands on several cores; the output is one
// ordinary PNG whatever the number of bands. Fails with "png_encoding_failed" when the image has
// no pixels or compression fails. Callable from any thread.
Result<std::vector<std::uint8_t>> encodePNG(const Image& image);

// Turns an image into PNG bytes; encodePNG unless a test puts in an encoder of its own.
using PNGEncoder = std::function<Result<std::vector<std::uint8_t>>(const Image& image)>;

}  // namespace glimpse

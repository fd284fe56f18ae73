// Rows of RGBA host pixels in 8-bit, 16-bit or float to and from frame
// pixels, several pixels at a time: every lane takes the operations of the
// one-pixel rule in the same order, so the width changes no bit.
#pragma once

#include <cstdint>

#include "engine/Frame.h"
#include "engine/Vector.h"

namespace zarvik::shell {

// How a host image holds its alpha.
enum class AlphaState { premultiplied, unpremultiplied, opaque };

// Converts count host pixels at src into premultiplied frame pixels: integer
// components as their quotient by the largest value, opaque alpha as 1,
// un-premultiplied colour multiplied by alpha.
using RgbaReader = void (*)(const unsigned char *src, Pixel *dst, std::int64_t count);

// Writes count frame pixels into host pixels at dst in the given state:
// un-premultiplied colour divided by alpha above 1e-6 (else 0), opaque alpha
// 1; integer components clamped to [0, 1] (non-finite values to 0), scaled
// and rounded half away from zero.
using RgbaWriter = void (*)(const Pixel *src, unsigned char *dst, std::int64_t count);

// The loops for 1, 2 or 4 bytes per component at the width (see
// simd::loopFor).
RgbaReader rgbaReader(std::int32_t bytesPerComponent, AlphaState state, simd::Width width);
RgbaWriter rgbaWriter(std::int32_t bytesPerComponent, AlphaState state, simd::Width width);

} // namespace zarvik::shell

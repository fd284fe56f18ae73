#include "engine/Cadence.h"

#include <algorithm>

#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

// A channel view that does not fit leaves its channel reading the working
// frame.
const FrameView *fitting(const FrameView *view, const Frame &work) {
  return fits(view, work) ? view : nullptr;
}

const Pixel *sourceRow(const FrameView *view, const Pixel *own, std::int32_t y) {
  return view ? view->row(y) : own;
}

} // namespace

void cadencePass(Frame &work, const Settings &s, const FrameView *red, const FrameView *green,
                 const FrameView *blue, const Abort &abort) {
  red = fitting(red, work);
  green = fitting(green, work);
  blue = fitting(blue, work);
  const float amount = float(std::clamp(s.cadence, 0.0, 1.0));
  if (!(amount > 0.0f)) return;
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y) {
                   Pixel *out = work.row(y);
                   const Pixel *rs = sourceRow(red, out, y);
                   const Pixel *gs = sourceRow(green, out, y);
                   const Pixel *bs = sourceRow(blue, out, y);
                   for (std::int32_t x = 0; x < work.width; ++x) {
                     // The red source sets the coverage; green and blue are
                     // carried over straight and premultiplied by it.
                     const Pixel rho = rs[x], gamma = gs[x], beta = bs[x];
                     const Pixel candidate{rho.r, unpremultiply(gamma.g, gamma.a) * rho.a,
                                           unpremultiply(beta.b, beta.a) * rho.a, rho.a};
                     out[x] = lerp(out[x], candidate, amount);
                   }
                 }
               });
}

} // namespace zarvik

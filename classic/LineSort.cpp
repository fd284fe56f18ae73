// Effect 2 of the classic pass: luminance sort of runs along rows or columns,
// on the calling thread.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "classic/Effects.h"
#include "engine/Choices.h"
#include "engine/Numeric.h"
#include "engine/RunSort.h"

namespace zarvik::classic {
namespace {

// One row or column: its first pixel, the distance to the next and the count.
struct Line {
  Pixel *first;
  std::ptrdiff_t step;
  std::int32_t length;

  Pixel &operator[](std::int32_t i) const { return first[i * step]; }
};

struct LinePlan {
  double lo, hi;
  std::int32_t limit;
  bool descending;
  float amount;

  bool eligible(const Pixel &p) const {
    if (!(p.a > 0)) return false;
    const double l = luma(p);
    return lo <= l && l <= hi;
  }
};

void sortLine(const Line &line, const LinePlan &plan, RunBuffers &buf) {
  forEachRun(
      line.length, plan.limit, [&](std::int32_t i) { return plan.eligible(line[i]); },
      [&](std::int32_t s, std::int32_t e) {
        sortRun(
            e - s, [&](std::int32_t i) -> Pixel & { return line[s + i]; },
            [&](std::int32_t i) { return luma(line[s + i]); }, plan.descending, plan.amount, buf);
      });
}

} // namespace

void lineSort(Frame &frame, const Settings &s, const Pass &pass) {
  // Every direction past the horizontal pair sorts columns.
  const bool columns = Direction(s.direction) >= Direction::VerticalAscending;
  const std::int32_t lines = columns ? pass.width : pass.height;
  const std::int32_t length = columns ? pass.height : pass.width;
  const LinePlan plan{std::min(s.low, s.high), std::max(s.low, s.high),
                      scaledLength(s.span, columns ? pass.scaleY : pass.scaleX, length),
                      descending(s.direction), float(std::clamp(s.sort, 0.0, 1.0))};
  RunBuffers buf;
  buf.reserve(plan.limit);
  for (std::int32_t i = 0; i < lines; ++i) {
    if (pass.abort && pass.abort()) throw Cancelled{};
    const Line line =
        columns ? Line{frame.pixels.data() + i, pass.width, length} : Line{frame.row(i), 1, length};
    sortLine(line, plan, buf);
  }
}

} // namespace zarvik::classic

#include "engine/Feedback.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/Bilinear.h"
#include "engine/Numeric.h"
#include "parallel/Parallel.h"

namespace zarvik {
namespace {

Echo makeEcho(const FrameView *view, std::size_t index, const Settings &s, std::int32_t width,
              double scaleX) {
  Echo e;
  e.view = view;
  e.tap = double(index + 1);
  const double angle = s.feedbackRotate * -std::numbers::pi / 180 * e.tap;
  e.cosAngle = std::cos(angle);
  e.sinAngle = std::sin(angle);
  e.zoom = std::pow(1 + s.feedbackZoom * 0.01, e.tap);
  e.weight = std::pow(s.feedbackDecay, double(index));
  const double centre = (width - 1) / 2.0;
  const double drift = scaleX * s.feedbackX * e.tap;
  e.columnX.resize(std::size_t(width));
  for (std::int32_t x = 0; x < width; ++x)
    e.columnX[std::size_t(x)] = (x - centre - drift) / e.zoom;
  return e;
}

struct Accumulator {
  double r = 0, g = 0, b = 0, a = 0;
};

// The column terms of every echo's sample point, computed once per call. With
// the column's zoomed and drifted offset from the centre (columnX), the row's
// (rowY) and the tap's rotation angle, the sample point is
//   x = (width - 1) / 2 + columnX * cos(angle) - rowY * sin(angle),
//   y = (height - 1) / 2 + columnX * sin(angle) + rowY * cos(angle);
// the first two terms of each are stored here.
struct EchoColumns {
  std::size_t taps = 0;
  std::vector<double> x, y; // tap t, column c at t * width + c
};

EchoColumns echoColumns(const Echoes &echoes, std::int32_t width, std::int32_t height) {
  EchoColumns c;
  c.taps = std::min<std::size_t>(echoes.taps.size(), 4);
  const double centreX = (width - 1) / 2.0;
  const double centreY = (height - 1) / 2.0;
  c.x.resize(c.taps * std::size_t(width));
  c.y.resize(c.taps * std::size_t(width));
  for (std::size_t k = 0; k < c.taps; ++k) {
    const Echo &e = echoes.taps[k];
    for (std::size_t x = 0; x < std::size_t(width); ++x) {
      const double cx = e.columnX[x];
      c.x[k * std::size_t(width) + x] = centreX + cx * e.cosAngle;
      c.y[k * std::size_t(width) + x] = centreY + cx * e.sinAngle;
    }
  }
  return c;
}

// What the pixel loop reads of one echo on one row, copied out of the echo
// so that the loop keeps it in registers.
struct RowTap {
  FrameView view;
  double weight;
  const double *x, *y; // column terms
  double rowSin, rowCos;
};

// One row of the weighted echo average blended over the working row.
void echoRow(Pixel *out, std::int32_t y, std::int32_t width, std::int32_t height,
             const Echoes &echoes, const EchoColumns &columns, double scaleY, double driftY,
             float amount) {
  const double centreY = (height - 1) / 2.0;
  RowTap row[4];
  const std::size_t taps = columns.taps;
  for (std::size_t k = 0; k < taps; ++k) {
    const Echo &e = echoes.taps[k];
    const double rowY = (y - centreY - scaleY * driftY * e.tap) / e.zoom;
    row[k] = {*e.view,
              e.weight,
              columns.x.data() + k * std::size_t(width),
              columns.y.data() + k * std::size_t(width),
              rowY * e.sinAngle,
              rowY * e.cosAngle};
  }
  const double sum = echoes.weightSum;
  for (std::int32_t x = 0; x < width; ++x) {
    Accumulator acc;
    for (std::size_t k = 0; k < taps; ++k) {
      const RowTap &t = row[k];
      const Pixel p = bilinear(t.view, t.x[x] - t.rowSin, t.y[x] + t.rowCos);
      acc.r += p.r * t.weight;
      acc.g += p.g * t.weight;
      acc.b += p.b * t.weight;
      acc.a += p.a * t.weight;
    }
    const Pixel average{float(acc.r / sum), float(acc.g / sum), float(acc.b / sum),
                        float(acc.a / sum)};
    out[x] = lerp(out[x], average, amount);
  }
}

} // namespace

Echoes prepareEchoes(const std::vector<HistoryFrame> &history, const std::vector<double> &echoTimes,
                     const Settings &s, double time, std::int32_t width, std::int32_t height,
                     double scaleX) {
  Echoes echoes;
  // The plan has at most four taps; an index keeps its tap number when an
  // earlier tap is missing.
  const std::size_t count = std::min<std::size_t>(echoTimes.size(), 4);
  for (std::size_t i = 0; i < count; ++i) {
    const FrameView *view = findHistory(history, echoTimes[i], time, width, height);
    if (!view) continue;
    echoes.taps.push_back(makeEcho(view, i, s, width, scaleX));
    echoes.weightSum += echoes.taps.back().weight;
  }
  return echoes;
}

void echoPass(Frame &work, const Echoes &echoes, const Settings &s, double scaleY,
              const Abort &abort) {
  const float amount = float(std::clamp(s.feedback, 0.0, 1.0));
  if (!(echoes.weightSum > 0) || !(amount > 0.0f)) return;
  for (const Echo &e : echoes.taps)
    if (!fits(e.view, work) || e.columnX.size() != std::size_t(work.width)) return;
  const EchoColumns columns = echoColumns(echoes, work.width, work.height);
  parallelRows(work.height, std::int64_t(work.width) * work.height, abort,
               [&](std::int32_t y0, std::int32_t y1) {
                 for (std::int32_t y = y0; y < y1; ++y)
                   echoRow(work.row(y), y, work.width, work.height, echoes, columns, scaleY,
                           s.feedbackY, amount);
               });
}

} // namespace zarvik

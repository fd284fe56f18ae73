// The frames a clip serves while a render has declared what it needs.
#include <algorithm>
#include <cmath>

#include "host/Host.h"

namespace ofxhost {

// Keeps the frame ranges each thread has declared and decides whether a clip serves a time. Both
// sides are rounded, so 1.9 lies in a range that ends at 2.2: each becomes 2.
bool declaresFrame(const std::vector<OfxRangeD> &ranges, double time) {
  const double frame = std::round(time);
  return std::any_of(ranges.begin(), ranges.end(), [&](const OfxRangeD &r) {
    return std::round(r.min) <= frame && frame <= std::round(r.max);
  });
}

void Clip::declareFrames(std::vector<OfxRangeD> ranges) {
  auto lock = props.host().lock();
  endDeclaredFrames();
  declared.emplace_back(std::this_thread::get_id(), std::move(ranges));
}

void Clip::endDeclaredFrames() {
  auto lock = props.host().lock();
  std::erase_if(declared, [](const auto &d) { return d.first == std::this_thread::get_id(); });
}

bool Clip::serves(double time) const {
  const auto mine = std::find_if(declared.begin(), declared.end(), [](const auto &d) {
    return d.first == std::this_thread::get_id();
  });
  // A thread without a declaration is served any time; one that declared an empty list is served
  // none.
  return mine == declared.end() || declaresFrame(mine->second, time);
}

} // namespace ofxhost

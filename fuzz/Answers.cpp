/*
 * Compares the plug-in's answers with what a render asked for, using stateless checks.
 */
#include "fuzz/Answers.h"

#include <algorithm>
#include <cmath>

namespace fuzz {

const char *misreadIdentity(const ofxhost::EffectInstance::Identity &answer, double time) {
  if (answer.clip != "Source") return "identity names a clip other than Source";
  if (answer.time != time) return "identity names a time other than the render time";
  return nullptr;
}

long undeclaredFetch(const std::vector<OfxRangeD> &ranges, const std::vector<double> &times,
                     std::size_t from) {
  // The result counts from `from`, so callers add it back: with from 5, a miss at times[7] gives
  // 2.
  for (std::size_t i = from; i < times.size(); ++i)
    if (!ofxhost::declaresFrame(ranges, times[i])) return long(i - from);
  return -1;
}

bool wholeFetch(const std::optional<OfxRectD> &region, const OfxRectI *bounds) {
  if (!region) return true;
  // A region with null bounds counts as not whole.
  return bounds && region->x1 <= bounds->x1 && region->y1 <= bounds->y1 &&
         region->x2 >= bounds->x2 && region->y2 >= bounds->y2;
}

long frameOf(double time) {
  if (std::isnan(time)) return 0;
  // Clamp before the cast, since converting a double beyond long's range is undefined; 9.2e18 lies
  // just below 2^63.
  return long(std::clamp(std::trunc(time), -9.2e18, 9.2e18));
}

} // namespace fuzz

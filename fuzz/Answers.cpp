#include "fuzz/Answers.h"

namespace fuzz {

const char *misreadIdentity(const ofxhost::EffectInstance::Identity &answer, double time) {
  if (answer.clip != "Source") return "identity names a clip other than Source";
  if (answer.time != time) return "identity names a time other than the render time";
  return nullptr;
}

long undeclaredFetch(const std::vector<OfxRangeD> &ranges, const std::vector<double> &times,
                     std::size_t from) {
  for (std::size_t i = from; i < times.size(); ++i)
    if (!ofxhost::declaresFrame(ranges, times[i])) return long(i - from);
  return -1;
}

} // namespace fuzz

// Parameter values at a time, read afresh from the host for every call.
#include <cmath>
#include <string_view>

#include "engine/Choices.h"
#include "shell/Messages.h"
#include "shell/Params.h"
#include "shell/Snapshot.h"

namespace zarvik::shell {
namespace {

double read(const ParamSpec &entry, OfxParamHandle handle, double time) {
  if (entry.doubleField) {
    double v = 0;
    require(params->paramGetValueAtTime(handle, time, &v));
    return v;
  }
  int v = 0;
  require(params->paramGetValueAtTime(handle, time, &v));
  return double(v);
}

// Without earlier frames the temporal effects are off and sorting cannot
// follow the motion; the other history controls keep their values.
void foldTemporal(Settings &s) {
  s.mosh = 0;
  s.motionMosh = 0;
  s.freeze = 0;
  s.feedback = 0;
  s.stale = 0;
  s.cadence = 0;
  if (motionAligned(s.direction)) s.direction = std::int32_t(Direction::HorizontalAscending);
}

} // namespace

Settings settings(const Instance &record, double time) {
  Settings s;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ParamSpec &entry = specs[i];
    if (!entry.doubleField && !entry.intField) continue;
    double v = read(entry, record.paramHandles[i], time);
    // Named for the user: a render refused for it leaves this on the node.
    if (!std::isfinite(v))
      throw refusal(ofx::StatErrValue, "Zarvik cannot render: %s is %s.", entry.label,
                    std::isnan(v) ? "not a number" : "infinite");
    if (v < entry.minimum)
      v = entry.minimum;
    else if (v > entry.maximum)
      v = entry.maximum;
    if (entry.doubleField)
      s.*entry.doubleField = v;
    else
      s.*entry.intField = std::int32_t(std::trunc(v));
  }
  if (!suites().temporal) foldTemporal(s);
  return s;
}

std::pair<double, double> frameRange(OfxImageClipHandle clip, double time) {
  OfxPropertySetHandle set = nullptr;
  require(effects->clipGetPropertySet(clip, &set));
  double range[2] = {time, time};
  if (props->propGetDoubleN(set, ofx::PropFrameRange, 2, range) != ofx::StatOK) return {time, time};
  if (!std::isfinite(range[0]) || !std::isfinite(range[1]) || range[0] > range[1])
    return {time, time};
  return {range[0], range[1]};
}

} // namespace zarvik::shell

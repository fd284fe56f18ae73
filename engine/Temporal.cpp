// Placeholder until this pass is built.
#include "engine/Temporal.h"

namespace zarvik {

bool identity(const Settings&) { return true; }

bool identityAt(const Settings& s, double) { return identity(s); }

double burstEnvelope(const Settings&, double) { return 1; }

TemporalPlan temporalPlan(const Settings&, double time, double, double) {
  TemporalPlan p;
  p.motionTime = p.delayTime = time;
  p.freezeTimes.fill(time);
  p.channelTimes.fill(time);
  return p;
}

} // namespace zarvik

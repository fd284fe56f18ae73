#pragma once

#include <array>
#include <vector>

#include "engine/Settings.h"

namespace zarvik {

// The history time each temporal facility samples; a field equal to the render
// time means that facility reads no history.
struct TemporalPlan {
  double motionTime = 0;
  double delayTime = 0;
  std::array<double, 3> freezeTimes{};
  std::array<double, 3> channelTimes{};
  std::vector<double> echoTimes;
  std::vector<double> historyTimes; // distinct, in request order, capped
};

bool identity(const Settings &s);
bool identityAt(const Settings &s, double time);
double burstEnvelope(const Settings &s, double time);
// Throws std::invalid_argument("Invalid temporal range") on a bad range.
TemporalPlan temporalPlan(const Settings &s, double time, double first, double last);

} // namespace zarvik

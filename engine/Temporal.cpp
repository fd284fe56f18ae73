// Identity tests, the burst gate and the temporal plan: which history frames
// each temporal facility reads at a time.
#include "engine/Temporal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "engine/Choices.h"
#include "engine/Facilities.h"
#include "engine/Numeric.h"

namespace zarvik {
namespace {

// Whether the seeded-random gate opens for cycle k.
bool cycleFires(const Settings &s, double k) {
  const std::uint32_t h = hash32(hash32(std::uint32_t(s.seed)) ^ hash32(wrap32(k)) ^ 0x01fce567u);
  return toUnit(h) < s.burstChance;
}

double envelopeAt(const Settings &s, double phase) {
  const double a = std::max(s.burstAttack, 0);
  const double sustain = std::max(s.burstSustain, 0);
  const double d = std::max(s.burstDecay, 0);
  if (s.burstAttack > 0 && phase < a) return phase / a;
  if (phase < a + sustain) return 1;
  if (s.burstDecay > 0 && phase < a + sustain + d) return 1 - (phase - a - sustain) / d;
  return 0;
}

// Collects the distinct history times in the order of first request.
class Requests {
public:
  Requests(double time, double first, double last) : time(time), first(first), last(last) {}

  // The clip frame that serves a request for time x; registered unless it is
  // the render time itself.
  double operator()(double x) {
    const double y = std::clamp(x, first, last);
    if (y != time && std::find(times.begin(), times.end(), y) == times.end()) times.push_back(y);
    return y;
  }

  std::vector<double> times;

private:
  double time, first, last;
};

double delayFrames(const Settings &s) { return std::clamp(s.delay, 1, 120); }

void planFreeze(const Settings &s, double time, Requests &request, TemporalPlan &p) {
  if (FreezeMode(s.freezeMode) == FreezeMode::DelayedPatches) {
    const double d = delayFrames(s);
    for (int b = 0; b < 3; ++b)
      p.freezeTimes[b] = request(time - (b + 1) * d);
    return;
  }
  const int period = std::clamp(s.freezePeriod, 2, 120);
  const double P = period;
  for (int b = 0; b < 3; ++b) {
    const double o = b * period / 3;
    p.freezeTimes[b] = request(std::floor((time - o) / P) * P + o);
  }
}

void planEchoes(const Settings &s, double time, Requests &request, TemporalPlan &p) {
  const int taps = std::clamp(s.feedbackTaps, 1, 4);
  const double g = std::clamp(s.feedbackStep, 1, 60);
  for (int i = 1; i <= taps; ++i)
    p.echoTimes.push_back(request(time - i * g));
}

double cadenceTime(const Settings &s, double time) {
  const double P = std::clamp(s.cadencePeriod, 2, 120);
  const double w = std::floor(time / P) * P;
  switch (CadenceMode(s.cadenceMode)) {
  case CadenceMode::ReverseWindows:
    return w - (time - w);
  case CadenceMode::BackJump:
    return time - w < P / 2 ? time - std::clamp(s.cadenceJump, 1, 120) : time;
  default:
    return w;
  }
}

void planCadence(const Settings &s, double time, Requests &request, TemporalPlan &p) {
  const double c = cadenceTime(s, time);
  const std::int32_t rates[3] = {s.redRate, s.greenRate, s.blueRate};
  for (int ch = 0; ch < 3; ++ch) {
    const double r = std::min(rates[ch], 120);
    p.channelTimes[ch] = request(rates[ch] <= 1 ? c : std::floor(c / r) * r);
  }
}

// Keeps the first n requested times; every facility whose time was dropped
// falls back to the render time.
void capHistory(const Settings &s, double time, TemporalPlan &p) {
  const auto n = std::size_t(std::clamp(s.historyLimit, 1, 12));
  if (p.historyTimes.size() > n) p.historyTimes.resize(n);
  auto keep = [&](double &x) {
    if (std::find(p.historyTimes.begin(), p.historyTimes.end(), x) == p.historyTimes.end())
      x = time;
  };
  keep(p.motionTime);
  keep(p.delayTime);
  for (double &x : p.freezeTimes)
    keep(x);
  for (double &x : p.channelTimes)
    keep(x);
  for (double &x : p.echoTimes)
    keep(x);
}

} // namespace

bool identity(const Settings &s) {
  if (DebugMode(s.debugMode) != DebugMode::Processed) return false;
  if (s.mix <= 0) return true;
  return std::none_of(facilities.begin(), facilities.end(),
                      [&](const Facility &f) { return f.active(s); });
}

bool identityAt(const Settings &s, double time) {
  if (DebugMode(s.debugMode) != DebugMode::Processed) return false;
  return identity(s) || burstEnvelope(s, time) <= 0;
}

double burstEnvelope(const Settings &s, double time) {
  if (BurstMode(s.burstMode) == BurstMode::Continuous) return 1;
  const double P = std::max(s.burstPeriod, 1);
  const double x = time - s.burstOffset;
  const double k = std::floor(x / P);
  // A non-finite time has no cycle; its phase compares false everywhere below
  // and gives 0, which is also what it gets here without the gate.
  if (!std::isfinite(k)) return 0;
  const double phase = x - k * P;
  if (BurstMode(s.burstMode) == BurstMode::SeededRandom && !cycleFires(s, k)) return 0;
  return envelopeAt(s, phase);
}

TemporalPlan temporalPlan(const Settings &s, double time, double first, double last) {
  if (!std::isfinite(time) || !std::isfinite(first) || !std::isfinite(last) || first > last)
    throw std::invalid_argument("Invalid temporal range");

  TemporalPlan p;
  p.motionTime = p.delayTime = time;
  p.freezeTimes.fill(time);
  p.channelTimes.fill(time);
  Requests request(time, first, last);

  if (viewerSkipsStages(s.debugMode)) {
    if (DebugMode(s.debugMode) == DebugMode::MotionField ||
        SelectionMode(s.selection) == SelectionMode::MotionAmount)
      p.motionTime = request(time - 1);
    p.historyTimes = std::move(request.times);
    return p;
  }
  if (DebugMode(s.debugMode) == DebugMode::Processed && identityAt(s, time)) return p;

  // The viewer modes that show motion returned above, so only the facilities
  // and the motion selection can ask here.
  if (needsMotion(s)) p.motionTime = request(time - 1);
  if (s.mosh > 0 || s.motionMosh > 0 || s.stale > 0) p.delayTime = request(time - delayFrames(s));
  if (s.freeze > 0) planFreeze(s, time, request, p);
  if (s.feedback > 0) planEchoes(s, time, request, p);
  if (s.cadence > 0) planCadence(s, time, request, p);

  p.historyTimes = std::move(request.times);
  capHistory(s, time, p);
  return p;
}

} // namespace zarvik

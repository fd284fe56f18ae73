/*
 * Writes one value to a control, first asking the host for its key count to choose between a key
 * at the given time and a constant.
 */
#include "shell/ControlWrite.h"

#include <cmath>
#include <cstdint>

#include "shell/Params.h"

namespace zarvik::shell {
namespace {

// Rounds half away from zero. Adding the largest double below one half, not
// 0.5 itself, keeps 0.49999999999999994 from rounding up to 1.
std::int32_t roundToInt(double v) {
  // The cast drops the fraction, so 2.5 becomes 3 and -2.5 becomes -3; NaN or a result outside
  // int32 is undefined.
  return std::int32_t(v + std::copysign(0.49999999999999994, v));
}

} // namespace

// Any other failure throws, so it never passes for zero keys.
unsigned int keyCount(OfxParamHandle handle) {
  if (!params->paramGetNumKeys) return 0;
  unsigned int keys = 0;
  const OfxStatus counted = params->paramGetNumKeys(handle, &keys);
  if (counted == ofx::StatErrMissingHostFeature) return 0;
  require(counted);
  return keys;
}

void writeControl(const Instance &inst, std::size_t row, double value, double time) {
  const OfxParamHandle handle = inst.paramHandles[row];
  const bool keyed = keyCount(handle) > 0 && params->paramSetValueAtTime;
  if (specs[row].doubleField) {
    require(keyed ? params->paramSetValueAtTime(handle, time, value)
                  : params->paramSetValue(handle, value));
  } else {
    // The suite's setters are variadic, so the argument must really be an int here.
    const int v = roundToInt(value);
    require(keyed ? params->paramSetValueAtTime(handle, time, v)
                  : params->paramSetValue(handle, v));
  }
}

} // namespace zarvik::shell

/*
 * Decides at run time whether eight-lane loops may run, from the build target and the processor's
 * AVX2 support.
 */
#include "engine/Vector.h"

namespace zarvik::simd {

bool runs(Width w) {
  if (w != Width::eight) return true;
#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Width widest() { return runs(Width::eight) ? Width::eight : Width::four; }

} // namespace zarvik::simd

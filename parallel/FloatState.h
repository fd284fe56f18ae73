// The floating-point state a thread computes under, as the executor hands it
// from a caller to its workers: the standard environment (rounding mode,
// exception masks and flags) and, on x86, the whole SSE control register.
// Some C runtimes' environment leaves that register out, and only it holds
// flush-to-zero and denormals-are-zero, which hosts often set.
#pragma once

#include <cfenv>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZARVIK_SSE_CONTROL 1
#endif

namespace zarvik {

struct FloatState {
  std::fenv_t environment;
  unsigned control = 0; // the SSE control register where there is one
};

inline FloatState captureFloatState() {
  FloatState s;
  std::fegetenv(&s.environment);
#if defined(ZARVIK_SSE_CONTROL)
  s.control = _mm_getcsr();
#endif
  return s;
}

inline void installFloatState(const FloatState &s) {
  std::fesetenv(&s.environment);
#if defined(ZARVIK_SSE_CONTROL)
  _mm_setcsr(s.control);
#endif
}

} // namespace zarvik

// Linked into the bundle of fuzz builds only: lets the harness render one
// frame on one thread and on all threads, and see whether pool workers ran.
#include <cstdint>

#include "parallel/Parallel.h"

extern "C" __attribute__((visibility("default"))) void zarvikFuzzSetThreads(unsigned n) {
  zarvik::setRenderThreads(n);
}

extern "C" __attribute__((visibility("default"))) std::uint64_t zarvikFuzzWorkerChunks() {
  return zarvik::workerChunks();
}

#pragma once

#include <cstdint>
#include <functional>

#include "engine/Frame.h"

namespace zarvik {

// Runs body(y0, y1) over the half-open item ranges covering [0, rows), on the
// calling thread and the process-wide worker pool. cost is the number of
// pixels touched; small jobs stay on the calling thread. Throws Cancelled when
// abort reports true, or rethrows the first exception of a body call.
void parallelRows(std::int32_t rows, std::int64_t cost, const Abort &abort,
                  const std::function<void(std::int32_t, std::int32_t)> &body);

// Effective number of threads one call may use: the processors the process
// may use now (its affinity mask and CPU quota, at most 64), lowered to the
// cap. The pool starts workers only as calls need them, up to this count.
unsigned renderThreads();

// Caps the threads of later calls; 0 removes the cap.
void setRenderThreads(unsigned n);

// Chunks of row work that pool workers (not calling threads) have run since
// the process started; lets tests see that a job really ran in parallel.
std::uint64_t workerChunks();

// Stops and joins the pool; the next parallel job builds a new one.
void stopRenderThreads();

} // namespace zarvik

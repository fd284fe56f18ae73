/*
 * Chooses the number of render threads; an explicit request wins over both limits.
 */
#include "tools/cli/ThreadBudget.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "parallel/CpuBudget.h"

namespace zarvik::tool {

std::optional<int> slurmCpusPerTask() {
  const char *text = std::getenv("SLURM_CPUS_PER_TASK");
  if (!text || !*text) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The whole text must be a number from 1 to 65536: "8" passes, "8x" does not.
  if (*end != '\0' || errno != 0 || v < 1 || v > 65536) return std::nullopt;
  return int(v);
}

int renderThreads(int requested) {
  if (requested > 0) return requested;
  const int budget = int(std::max(1u, cpuBudget()));
  // A grant can only lower the budget: with 16 processors, 4 gives 4 and 32 gives 16.
  return std::min(budget, slurmCpusPerTask().value_or(budget));
}

} // namespace zarvik::tool

// How many frames the tool renders at once.
#pragma once

#include <optional>

namespace zarvik::tool {

// --threads when given (above 0); otherwise the processors this process may
// use (affinity mask and control-group quota), lowered to the processors a
// Slurm job granted each task (SLURM_CPUS_PER_TASK) when it says so.
int renderThreads(int requested);

// SLURM_CPUS_PER_TASK when it holds a positive whole number.
std::optional<int> slurmCpusPerTask();

} // namespace zarvik::tool

// Watches the plug-in's heap from a test program.
//
// The bundle carries its own copy of the C++ runtime, so replacing operator
// new here would never reach it. Its operator new takes memory from the C
// library's malloc, though, which is resolved when the bundle is loaded and
// which this program replaces (Allocations.cpp). An allocation counts as the
// plug-in's when malloc is called from the bundle's code, so host library
// allocations made on the same threads are left out.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik::stress {

// Starts counting the allocations made from the code of the loaded library
// whose path contains name; throws std::runtime_error when none is loaded.
void watchLibrary(const std::string &name);

// Bytes the plug-in holds now, and the most it held since resetPeak().
std::int64_t pluginBytes();
std::int64_t pluginPeak();
void resetPeak();
// Successful plug-in allocations so far.
std::int64_t pluginAllocations();

// Makes the nth plug-in allocation from now fail (1: the next one); 0 turns
// the failure off. Only that one fails; later ones succeed again.
void failAllocation(std::int64_t nth);
// Whether the allocation chosen by the last failAllocation(n > 0) has failed.
bool allocationFailed();

} // namespace zarvik::stress

// The plug-in's own writes to its controls, as the commands and the viewer
// handles make them.
#pragma once

#include <cstddef>

#include "abi/Ofx.h"
#include "shell/Shell.h"

namespace zarvik::shell {

// Keys on a parameter. A host without animation, which lacks the call or
// answers "missing host feature", has no keys on any parameter.
unsigned int keyCount(OfxParamHandle handle);

// Writes the control of a table row: a key at time where it is animated and
// the host sets keys, else its constant value. Integer and choice rows take
// the value rounded half away from zero. Throws Status.
void writeControl(const Instance &inst, std::size_t row, double value, double time);

} // namespace zarvik::shell

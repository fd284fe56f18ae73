// Compiled against one layer's include root with ZARVIK_PROBE_HEADER set to
// a header of another layer: it builds only when the layer may include it.
#include ZARVIK_PROBE_HEADER

// 8- and 16-bit components to float by table. Each entry is computed with
// the division it replaces, so a lookup gives exactly the same bits.
#pragma once

namespace zarvik::shell {

// 256 entries: float(v) / 255.0f for every 8-bit v.
const float *byteUnits();
// 65536 entries: float(v) / 65535.0f for every 16-bit v.
const float *shortUnits();

} // namespace zarvik::shell

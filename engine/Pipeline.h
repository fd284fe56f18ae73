#pragma once

#include <cstdint>
#include <functional>

#include "engine/Frame.h"
#include "engine/History.h"
#include "engine/Settings.h"

namespace zarvik {

// The engine's entry: one processed frame of the source's size. Throws
// std::invalid_argument on bad inputs and Cancelled on abort.
Frame process(const Frame &source, const Frame *previous, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort);
Frame process(const Frame &source, const Inputs &inputs, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort);
// May take over the source's pixel storage; the source is moved-from after.
Frame process(Frame &&source, const Inputs &inputs, const Settings &s, double time, double scaleX,
              double scaleY, const Abort &abort);

// The caller's conversions of a render's rows in and out, which the engine
// runs as the first and last steps of each band of rows while they are in
// cache, instead of as frames of their own.
struct RowIo {
  // Writes the source's rows y0 <= y < y1 into the frame (of the source's
  // size); null when the source's pixels are already there.
  using Fill = std::function<void(Frame &into, std::int32_t y0, std::int32_t y1)>;
  // Takes the result's rows y0 <= y < y1, each exactly once; may be null.
  using Deliver = std::function<void(const Frame &result, std::int32_t y0, std::int32_t y1)>;
  Fill fill;
  Deliver deliver;
};

// The same, with the source's storage (its size, pixels unset unless io has
// no fill) and its rows converted in and out through io; the returned frame
// is the result io was given.
Frame process(Frame &&source, const RowIo &io, const Inputs &inputs, const Settings &s, double time,
              double scaleX, double scaleY, const Abort &abort);

} // namespace zarvik

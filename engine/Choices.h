// The options of each choice parameter, in option order. The Settings fields
// keep the plain integer the host stores; compare by converting the field,
// for example DebugMode(s.debugMode) == DebugMode::MotionField. Any integer
// converts, so an out-of-range value simply matches no named option.
#pragma once

#include <cstdint>

namespace zarvik {

// `direction`: a path family (pairs of options) and an order.
enum class Direction : std::int32_t {
  HorizontalAscending,
  HorizontalDescending,
  VerticalAscending,
  VerticalDescending,
  RisingAscending,
  RisingDescending,
  FallingAscending,
  FallingDescending,
  CurvedAscending,
  CurvedDescending,
  MotionAscending,
  MotionDescending,
};

enum class SortKey : std::int32_t { Luminance, Hue, Saturation, Red, Green, Blue };

enum class FreezeMode : std::int32_t { Freeze, DelayedPatches };

enum class BurstMode : std::int32_t { Continuous, Periodic, SeededRandom };

enum class CadenceMode : std::int32_t { Hold, BackJump, ReverseWindows };

// `selection`
enum class SelectionMode : std::int32_t {
  EntireImage,
  LuminanceRange,
  ColourDistance,
  MotionAmount,
  ExternalMask,
  Ellipse,
  Rectangle,
};

enum class MeltAxis : std::int32_t { Vertical, Horizontal };

// `debugMode`, the viewer mode.
enum class DebugMode : std::int32_t { Processed, SelectionMatte, MotionField, Difference };

// The selection-matte and motion-field views replace the picture, so no
// stage runs under them.
constexpr bool viewerSkipsStages(std::int32_t debugMode) {
  return DebugMode(debugMode) == DebugMode::SelectionMatte ||
         DebugMode(debugMode) == DebugMode::MotionField;
}

// Directions that follow the dominant motion.
constexpr bool motionAligned(std::int32_t direction) {
  return Direction(direction) >= Direction::MotionAscending;
}

// Odd options sort in descending order.
constexpr bool descending(std::int32_t direction) { return direction % 2 != 0; }

} // namespace zarvik

#pragma once

#include <array>
#include <cstddef>

#include "engine/Settings.h"
#include "engine/StageOrder.h"

namespace zarvik {

struct Render;

// One row per facility of the dispatch table: which stage runs it, when it
// is on, what it reads, and the function that runs it.
struct Facility {
  Stage stage;
  const char *name;
  // Counts as active for the identity test: an amount that is not <= 0,
  // NaN included, counts.
  bool (*active)(const Settings &);
  // The dispatch condition: the facility runs. A "> 0" test is false for a
  // NaN amount, a "!= 0" test true.
  bool (*runs)(const Settings &);
  // Reads earlier source frames when on; null means never.
  bool (*history)(const Settings &);
  // Needs the motion field when on; null means never.
  bool (*motion)(const Settings &);
  // stageSettings is the stage's record handed to the classic pass.
  void (*run)(Render &, Settings &stageSettings);
};

inline constexpr std::size_t facilityCount = 13;

// In Stage order, and within a stage in the order the stage tests them.
extern const std::array<Facility, facilityCount> facilities;

// Whether the render estimates motion: a facility needs the field, the
// selection measures motion, or the viewer shows the field.
bool needsMotion(const Settings &s);

} // namespace zarvik

#pragma once

#include <array>
#include <cstddef>

#include "engine/FieldSet.h"
#include "engine/RowPass.h"
#include "engine/Settings.h"
#include "engine/StageOrder.h"

namespace zarvik {

struct Render;

// One row per facility of the dispatch table: which stage runs it, the
// settings fields it reads, when it is on, and the function that runs it.
// Its switches are among its fields.
struct Facility {
  Stage stage{};
  const char *name = nullptr;
  // The fields that switch it on. Unless a condition is given, it runs when
  // one of them is above 0 and counts as active for the identity test when
  // one is not <= 0: a NaN amount counts but does not run.
  FieldSet switches{};
  // The switches tested as "not 0" instead, for both readings (NaN passes).
  FieldSet offsets{};
  // Where being on is more than one switch being on: the test on the
  // switches, for both readings.
  bool (*condition)(const Settings &) = nullptr;
  // Its fields are the ones the settings list gives this owner, and the
  // shared ones: fields of other owners that its pass reads too.
  Owner owner = Owner::Render;
  FieldSet shared{};
  // Reads earlier source frames when on; null means never.
  bool (*history)(const Settings &) = nullptr;
  // Needs the motion field when on; null means never.
  bool (*motion)(const Settings &) = nullptr;
  // Runs through the classic pass, which gets the row's fields copied into
  // the stage's record and nothing else of the settings.
  bool classic = false;
  // stageSettings is the stage's record handed to the classic pass.
  void (*run)(Render &, Settings &stageSettings) = nullptr;
  // The rows of the working frame, left as the facilities before it made
  // them, that its pass reads for each row it writes (with stageSettings
  // holding its fields); null means any row of the frame.
  Footprint (*footprint)(const Settings &s, const Settings &stageSettings) = nullptr;
  // Its pass as row passes set up for this render, which the pipeline runs
  // together with the row-local facilities next to it on bands of rows; null
  // for a pass that only runs whole.
  RowPasses (*rows)(Render &, const Settings &stageSettings) = nullptr;

  bool active(const Settings &s) const;
  bool runs(const Settings &s) const;
  constexpr FieldSet fields() const { return ownedBy(owner) | shared; }
  // Copies the row's fields from s into the stage's record of a classic row.
  void handOn(Settings &stageSettings, const Settings &s) const;
  Footprint reads(const Settings &s, const Settings &stageSettings) const {
    return footprint ? footprint(s, stageSettings) : anyRow;
  }
};

inline constexpr std::size_t facilityCount = 13;

// In Stage order, and within a stage in the order the stage tests them.
extern const std::array<Facility, facilityCount> facilities;

// The fields the render reads itself, for whichever facilities run: the mix
// and the burst gate, the per-frame seed, motion estimation, the history
// filter and cap, the stage order, the selection and the viewer.
inline constexpr FieldSet renderFields = ownedBy(Owner::Render);

// Whether the render estimates motion: a facility needs the field, the
// selection measures motion, or the viewer shows the field.
bool needsMotion(const Settings &s);

} // namespace zarvik

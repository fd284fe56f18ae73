#pragma once

#include <array>
#include <cstddef>

#include "engine/FieldSet.h"
#include "engine/Settings.h"

namespace zarvik {

// When a control can act. The controls of a rule change the picture only
// while their governing control's value passes the rule's test; at other
// values nothing reads them, and hosts show them disabled. A control that is
// in no rule can always act.
struct ControlRule {
  Field governor;
  bool (*acts)(double governorValue);
  FieldSet controls;
};

inline constexpr std::size_t controlRuleCount = 7;

extern const std::array<ControlRule, controlRuleCount> controlRules;

// Whether the control can act with the governor values of s.
bool controlActs(Field control, const Settings &s);

} // namespace zarvik

// The settings fields by parameter name, for tests that compare host
// parameters with settings records (every field has its parameter's name).
#pragma once

#include <string>

#include "engine/Settings.h"

namespace zarvik::test {

// The engine's field list.
using SettingsField = FieldRef;
using zarvik::settingsFields;

inline const SettingsField *findField(const std::string &name) {
  for (const SettingsField &f : settingsFields)
    if (name == f.name) return &f;
  return nullptr;
}

} // namespace zarvik::test

// The parameter table and the description built from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi/Ofx.h"
#include "engine/Settings.h"
#include "shell/Shell.h"

namespace zarvik::shell {

enum class MutationCategory : std::int32_t {
  Protected = 0,
  Timing = 1,
  Colour = 2,
  Structure = 3,
  Amount = 4,
};

struct ParamSpec {
  const char *name;
  const char *label;
  const char *parent;
  const char *type;
  double defaultValue;
  double minimum;
  double maximum;
  const char *hint;
  double Settings::*doubleField;
  std::int32_t Settings::*intField;
  const char *options;
  MutationCategory category;
  bool needsHistory;
};

struct GroupSpec {
  const char *name;
  const char *label;
};

extern const std::array<ParamSpec, paramCount> specs;
extern const std::array<GroupSpec, 19> groups;

// The index of the row named name; specs.size() when there is none.
std::size_t rowOf(std::string_view name);

// Clips, page, groups and parameters on a descriptor; throws Status.
void describeContext(OfxImageEffectHandle descriptor);

} // namespace zarvik::shell

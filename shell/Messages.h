// What the user reads when something goes wrong, through the host's optional
// message suite. Only an action's own thread posts, never a row job or a
// worker; a host without the suite gets nothing, and nothing here throws.
#pragma once

#include <array>

#include "shell/Shell.h"

namespace zarvik::shell {

// A refusal with one sentence for the user, caught like any Status. The text
// is kept in a fixed buffer so that building it never allocates.
struct Refusal : Status {
  std::array<char, 320> text{};
};

[[gnu::format(printf, 2, 3)]] Refusal refusal(OfxStatus code, const char *format, ...);

// A transient error, e.g. for a button the host cannot serve.
void showError(OfxImageEffectHandle effect, const char *text);

// The instance's persistent error for a refused render; the next successful
// render clears it. Needs version 2 of the suite; with version 1 a render
// posts nothing, since a transient message per frame would flood the user.
void showRenderError(Instance &inst, OfxImageEffectHandle effect, const char *text);
void clearRenderError(Instance &inst, OfxImageEffectHandle effect);

} // namespace zarvik::shell

// Process-wide host state and the host-call helpers shared by the shell.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "abi/Ofx.h"
#include "engine/Frame.h"

namespace zarvik::shell {

inline constexpr std::size_t paramCount = 107;

// Written only by setHost and the Load action; read without locks afterwards.
extern OfxHost *host;
extern const OfxImageEffectSuiteV1 *effects;
extern const OfxPropertySuiteV1 *props;
extern const OfxParameterSuiteV1 *params;
extern bool temporal;

// The shell's exception: one host status code, nothing else.
struct Status {
  OfxStatus code;
};

// One record per effect instance, owned by the instance-data property.
struct Instance {
  OfxImageClipHandle sourceClip = nullptr;
  OfxImageClipHandle outputClip = nullptr;
  OfxImageClipHandle maskClip = nullptr;
  std::array<OfxParamHandle, paramCount> paramHandles{};
};

inline void require(OfxStatus status) {
  if (status != ofx::StatOK) throw Status{status};
}

void setInt(OfxPropertySetHandle set, const char *name, int value);
void setString(OfxPropertySetHandle set, const char *name, const char *value, int index = 0);
void setDouble(OfxPropertySetHandle set, const char *name, double value);
OfxPropertySetHandle properties(OfxImageEffectHandle effect);
Instance &instance(OfxImageEffectHandle effect);
Abort hostAbort(OfxImageEffectHandle effect);
// A string property at index 0; a failed read or a null value gives fallback.
std::string_view getString(OfxPropertySetHandle set, const char *name,
                           std::string_view fallback = {});

} // namespace zarvik::shell

// Process-wide host state and the host-call helpers shared by the shell.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

#include "abi/Ofx.h"
#include "engine/Frame.h"
#include "engine/Settings.h"
#include "shell/HistoryCache.h"

namespace zarvik::shell {

// The parameters without a settings field; every other parameter has one.
inline constexpr auto pushButtons =
    std::to_array<std::string_view>({"mutate", "applyPreset", "resetLook"});
inline constexpr std::size_t paramCount = settingsFieldCount + pushButtons.size();

// The host's suites as one successful Load found them. A set is published
// whole and never changed or freed afterwards, so a host that sends Load
// again while other threads render cannot pull a suite from under them.
struct HostSuites {
  const OfxImageEffectSuiteV1 *effects = nullptr;
  const OfxPropertySuiteV1 *props = nullptr;
  const OfxParameterSuiteV1 *params = nullptr;
  // The optional message suite; with version 1 only its first function exists.
  const OfxMessageSuiteV2 *messages = nullptr;
  int messageVersion = 0;
  bool temporal = false; // the host grants access to other frames
  // Overlays: the interact suite, the draw suite of hosts that offer it, and
  // whether the host shows overlays at all.
  const OfxInteractSuiteV1 *interacts = nullptr;
  const OfxDrawSuiteV1 *draws = nullptr;
  bool overlays = false;

  bool operator==(const HostSuites &) const = default;
};

// The set the running action uses: the one published when entry took the
// action, kept for the whole action even if another thread loads meanwhile.
const HostSuites &suites();

// The set of the last successful Load, or null: for entries other than the
// main one (the overlay's), which bind it for their action as entry does.
const HostSuites *loadedSuites();

// Binds the calling thread's actions to a published set for one action.
class ActionSuites {
public:
  explicit ActionSuites(const HostSuites &set);
  ~ActionSuites();
  ActionSuites(const ActionSuites &) = delete;
  ActionSuites &operator=(const ActionSuites &) = delete;

private:
  const HostSuites *previous;
};

// `effects->f(...)` reads as a plain suite call while it goes through the
// running action's set.
template <class Suite, const Suite *HostSuites::*member> struct SuiteRef {
  const Suite *operator->() const { return suites().*member; }
};
inline constexpr SuiteRef<OfxImageEffectSuiteV1, &HostSuites::effects> effects{};
inline constexpr SuiteRef<OfxPropertySuiteV1, &HostSuites::props> props{};
inline constexpr SuiteRef<OfxParameterSuiteV1, &HostSuites::params> params{};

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
  // A persistent error is on the instance; renders may run on several
  // threads at once.
  std::atomic<bool> errorShown{false};
  // The warning for a connected mask that selects nothing is on the instance.
  std::atomic<bool> maskWarningShown{false};
  // The history frames the last render converted.
  HistoryCache history;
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

// Live-object bookkeeping behind the opaque handles: a handle is accepted only
// while the object it names exists and has the expected kind.
#pragma once

namespace ofxhost::detail {

enum class Kind { PropertySet, Param, ParamSet, Clip, Effect, Interact, DrawContext };

void track(const void *object, Kind kind);
void untrack(const void *object, Kind kind);
bool live(const void *object, Kind kind);

} // namespace ofxhost::detail

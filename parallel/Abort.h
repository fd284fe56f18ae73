#pragma once

#include <functional>

namespace zarvik {

// Thrown (by value, no payload) wherever the abort callback asks to stop.
struct Cancelled {};

// The host's abort query: true means stop. May be empty.
using Abort = std::function<bool()>;

} // namespace zarvik

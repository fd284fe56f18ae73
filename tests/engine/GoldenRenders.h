// The golden renders: every facility and every look on a fixed synthetic
// clip, reduced to 64-bit digests of the output bits. The digest tests check
// them in every build, and the digest check program on other systems.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Frame.h"
#include "engine/Settings.h"

namespace zarvik::test {

// The time of every golden render.
constexpr double renderTime = 30;

// The golden clip's frame size: below the executor's serial threshold.
constexpr std::int32_t goldenWidth = 97, goldenHeight = 61;

// Frame t of the clip: texture that moves two pixels right per frame, with a
// semi-transparent band, so that motion, alpha and history all matter.
Frame clipFrame(double t, std::int32_t w = goldenWidth, std::int32_t h = goldenHeight);

// The digest of the render of s at the golden time, with the clip's history
// and a mask.
std::uint64_t renderDigest(const Settings &s, std::int32_t w = goldenWidth,
                           std::int32_t h = goldenHeight);

struct DigestCase {
  std::string name;
  std::function<void(Settings &)> edit;
};

// Each facility alone at a typical strength, a few modes, every look.
std::vector<DigestCase> digestCases();

// The golden values, in the order of digestCases().
const std::vector<std::uint64_t> &goldenDigests();

} // namespace zarvik::test

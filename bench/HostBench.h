// Renders through the built bundle and the in-process host library: the
// pass-through copy, the conversions of 8-bit, 16-bit and float images in and
// out, and whole looks, so that the host-side cost shows next to the engine's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

namespace zarvik::bench {

using Tune = std::function<void(benchmark::internal::Benchmark *)>;

// Registers the renders at one frame size; suffix is "/WxH/tall". The bundle
// keeps its own worker pool, so these run on all threads only.
void registerHostBenchmarks(std::int32_t width, std::int32_t height, const std::string &suffix,
                            const Tune &tune);

} // namespace zarvik::bench

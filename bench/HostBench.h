// Renders through the built bundle and the in-process host library: the
// pass-through copy, the conversions of 8-bit, 16-bit and float images in and
// out, and whole looks, so that the host-side cost shows next to the engine's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace zarvik::bench {

using Tune = std::function<void(benchmark::internal::Benchmark *)>;

// Registers the renders at one frame size; suffix is "/WxH/tall". The bundle
// keeps its own worker pool, so these run on all threads only.
void registerHostBenchmarks(std::int32_t width, std::int32_t height, const std::string &suffix,
                            const Tune &tune);

// An 8-bit RGBA filter instance through the host with the given parameters
// set and every other at its default, for timing one facility on its own.
class HostRender {
public:
  HostRender(std::int32_t width, std::int32_t height,
             const std::vector<std::pair<std::string, double>> &values);
  ~HostRender();
  HostRender(const HostRender &) = delete;
  HostRender &operator=(const HostRender &) = delete;
  // One frame at a fixed time; false when the render failed.
  bool render();
  // Whether the settings make the render a plain copy.
  bool identity();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zarvik::bench

// Single facilities rendered through the bundle and the host library at 8-bit
// RGBA beside the nearest ffmpeg filter on the same picture, on the same
// number of threads, measured in alternating rounds in one run.
//
// ffmpeg's time per frame is that of the ffmpeg program reading one raw
// frame from a pipe, repeating it from memory with the loop filter and
// running the filter on every copy into the null muxer, less that of the same
// program with the null filter in its place in the same round: what remains
// is the filter. (Feeding every frame through the pipe instead costs several
// times the cheaper filters and drowns them in its noise.) The repeated
// frames are shared, so filters that would work in place write a new frame,
// as the render through the host does. Each filter gets the pixel format it
// works in natively (packed RGBA where it takes it, else planar), so that no
// conversion is inserted in front of it.
//
// The same facility is also timed through the engine alone, on a float RGBA
// frame of the same picture with no host around it: the pass itself, without
// the host's 8-bit conversions in and out.
//
//   build/bench/zarvik_ffmpeg_pairs              1920x1080, 7 rounds (about 2 minutes)
//   build/bench/zarvik_ffmpeg_pairs --rounds 11  more rounds
//   build/bench/zarvik_ffmpeg_pairs --small      320x180, one round (CI)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/HostBench.h"
#include "bench/Machine.h"
#include "engine/Frame.h"
#include "engine/History.h"
#include "engine/Pipeline.h"
#include "engine/Settings.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Values = std::vector<std::pair<std::string, double>>;

struct Options {
  std::int32_t width = 1920, height = 1080;
  int rounds = 7;
  int ffmpegFrames = 600; // frames through ffmpeg per run, at most
  double ffmpegRun = 1.0; // seconds of filtering per ffmpeg run, about
  int renders = 30;       // renders through the host (and the engine) per round
};

Options &options() {
  static Options o;
  return o;
}

struct Pair {
  const char *name;    // the ffmpeg filter's name
  const char *compare; // what is set on each side
  Values zarvik;
  const char *pixelFormat;
  std::string filter;
};

std::vector<Pair> pairs(std::int32_t height) {
  // One row per frame, as Vertical Roll 0.25 moves the picture.
  const std::string rowPerFrame = std::to_string(1.0 / double(height));
  return {
      {"noise",
       "Signal Noise 0.3 / noise alls=30, temporal",
       {{"noise", 0.3}},
       "gbrap",
       "noise=alls=30:allf=t"},
      {"rgbashift",
       "RGB Split 6 px / red -6, blue +6, packed",
       {{"rgb", 6}},
       "rgba",
       "rgbashift=rh=-6:bh=6"},
      {"rgbashift_planar",
       "RGB Split 6 px / red -6, blue +6, planar",
       {{"rgb", 6}},
       "gbrap",
       "rgbashift=rh=-6:bh=6"},
      {"pixelize",
       "Pixel Size 16 / 16x16 average",
       {{"pixelSize", 16}},
       "gbrap",
       "pixelize=w=16:h=16"},
      {"scroll",
       "Vertical Roll 0.25 / one row per frame",
       {{"roll", 0.25}},
       "gbrap",
       "scroll=vertical=" + rowPerFrame},
      {"tmix",
       "Echo Amount 0.8, 3 echoes, no zoom / mean of 4 frames",
       {{"feedback", 0.8}, {"feedbackTaps", 3}, {"feedbackZoom", 0}},
       "rgba",
       "tmix=frames=4"},
      {"lagfun",
       "Echo Amount 0.8, 1 echo 1 frame back, decay 0.65, no zoom / lagfun decay 0.65",
       {{"feedback", 0.8}, {"feedbackTaps", 1}, {"feedbackStep", 1}, {"feedbackZoom", 0}},
       "gbrp",
       "lagfun=decay=0.65"},
      {"lenscorrection",
       "Screen Curvature 0.6 / k1 -0.2 k2 -0.02, bilinear",
       {{"crtCurvature", 0.6}},
       "gbrap",
       "lenscorrection=k1=-0.2:k2=-0.02:i=bilinear"},
      {"vignette",
       "Screen Vignette 0.5 / vignette defaults",
       {{"crtVignette", 0.5}},
       "rgb24",
       "vignette"},
  };
}

// The host bench's picture (gradients with a block pattern) in 8-bit RGBA.
std::vector<std::uint8_t> rgbaPicture(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> p(std::size_t(w) * std::size_t(h) * 4);
  auto byte = [](float v) { return std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const bool box = ((x / 64) + (y / 48)) % 3 == 0;
      std::uint8_t *o = &p[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
      o[0] = byte(float(x & 1023) / 1023.0f);
      o[1] = byte(float(y) / float(h));
      o[2] = byte(box ? 0.85f : 0.25f);
      o[3] = 255;
    }
  return p;
}

// The facility through the engine alone: the host bench's picture as float
// RGBA, every earlier frame the same picture, the parameters set by name on
// the defaults. Each render takes over a fresh copy of the picture, made
// outside the timing, as the bundle hands over the converted source.
class EngineRender {
public:
  EngineRender(std::int32_t w, std::int32_t h, const Values &values) : picture_(w, h) {
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const bool box = ((x / 64) + (y / 48)) % 3 == 0;
        picture_.at(x, y) = {float(x & 1023) / 1023.0f, float(y) / float(h), box ? 0.85f : 0.25f,
                             1.0f};
      }
    for (const auto &[name, value] : values)
      for (const zarvik::FieldRef &f : zarvik::settingsFields)
        if (name == f.name) {
          if (f.real)
            settings_.*f.real = value;
          else
            settings_.*f.integer = std::int32_t(value);
        }
    inputs_.first = 0;
    inputs_.last = 1000;
    for (int t = 0; t < 30; ++t)
      inputs_.history.push_back({double(t), zarvik::FrameView(picture_)});
  }

  // Seconds of one render at time 30.
  double seconds() {
    zarvik::Frame source = picture_;
    const auto start = Clock::now();
    const zarvik::Frame out = zarvik::process(std::move(source), inputs_, settings_, 30, 1, 1, {});
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(out.pixels.data());
    return s;
  }

private:
  zarvik::Frame picture_;
  zarvik::Settings settings_;
  zarvik::Inputs inputs_;
};

// The picture in one of the formats the filters take: "rgba", "rgb24", and
// the planar "gbrp" and "gbrap" (planes green, blue, red, alpha).
std::vector<std::uint8_t> inFormat(const std::vector<std::uint8_t> &rgba, const std::string &fmt) {
  const std::size_t n = rgba.size() / 4;
  if (fmt == "rgba") return rgba;
  if (fmt == "rgb24") {
    std::vector<std::uint8_t> out(n * 3);
    for (std::size_t i = 0; i < n; ++i)
      std::memcpy(&out[i * 3], &rgba[i * 4], 3);
    return out;
  }
  const int planes = fmt == "gbrap" ? 4 : 3;
  const int channel[] = {1, 2, 0, 3};
  std::vector<std::uint8_t> out(n * std::size_t(planes));
  for (int p = 0; p < planes; ++p)
    for (std::size_t i = 0; i < n; ++i)
      out[std::size_t(p) * n + i] = rgba[i * 4 + std::size_t(channel[p])];
  return out;
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= std::size_t(done);
  }
  return true;
}

// Wall seconds of ffmpeg running filter on frames copies of frame, fed once
// through a pipe; negative when it failed.
double ffmpegSeconds(const std::string &pixelFormat, const std::string &filter,
                     const std::vector<std::uint8_t> &frame, int frames) {
  const Options &o = options();
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  const std::string threads = std::to_string(std::thread::hardware_concurrency());
  const std::string graph = "loop=loop=" + std::to_string(frames - 1) + ":size=1," + filter;
  const std::vector<std::string> argv{
      "ffmpeg",   "-hide_banner",    "-nostats", "-v",  "error",      "-f", "rawvideo",
      "-pix_fmt", pixelFormat,       "-s",       size,  "-framerate", "25", "-i",
      "pipe:0",   "-filter_threads", threads,    "-vf", graph,        "-f", "null",
      "-"};
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  const bool fed = spawned == 0 && writeAll(fds[1], frame.data(), frame.size());
  close(fds[1]);
  int status = -1;
  if (spawned == 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool ok = fed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct Row {
  std::string name, compare;
  double zMin, zMed, eMin, eMed, fMin, fMed, loadLow, loadHigh;
};

std::vector<Row> &rows() {
  static std::vector<Row> r;
  return r;
}

// Rounds of: the host renders, the engine renders, ffmpeg with the filter,
// ffmpeg with the null filter. Milliseconds per frame, min and median over the rounds.
void runPair(benchmark::State &state, const Pair &pair) {
  const Options &o = options();
  zarvik::bench::HostRender host(o.width, o.height, pair.zarvik);
  EngineRender engine(o.width, o.height, pair.zarvik);
  if (host.identity()) {
    state.SkipWithError("the settings are an identity");
    return;
  }
  const std::vector<std::uint8_t> frame =
      inFormat(rgbaPicture(o.width, o.height), pair.pixelFormat);
  std::vector<double> zarvik, alone, ffmpeg, load;
  for (auto _ : state) {
    if (!host.render()) { // a first render, so that the figures are those of a stream
      state.SkipWithError("render failed");
      return;
    }
    engine.seconds();
    // Fewer frames for the slow filters: about ffmpegRun seconds a run.
    const double probe = ffmpegSeconds(pair.pixelFormat, pair.filter, frame, 30);
    const int frames =
        std::clamp(int(o.ffmpegRun * 30 / std::max(probe, 1e-3)), 30, std::max(30, o.ffmpegFrames));
    for (int round = 0; round < o.rounds; ++round) {
      load.push_back(zarvik::bench::loadAverage());
      const auto start = Clock::now();
      for (int i = 0; i < o.renders; ++i)
        if (!host.render()) {
          state.SkipWithError("render failed");
          return;
        }
      zarvik.push_back(1e3 * std::chrono::duration<double>(Clock::now() - start).count() /
                       o.renders);
      double engineSeconds = 0;
      for (int i = 0; i < o.renders; ++i)
        engineSeconds += engine.seconds();
      alone.push_back(1e3 * engineSeconds / o.renders);
      const double filtered = ffmpegSeconds(pair.pixelFormat, pair.filter, frame, frames);
      const double plain = ffmpegSeconds(pair.pixelFormat, "null", frame, frames);
      if (filtered < 0 || plain < 0) {
        state.SkipWithError("ffmpeg failed (is the ffmpeg program on PATH?)");
        return;
      }
      ffmpeg.push_back(1e3 * (filtered - plain) / frames);
    }
  }
  Row r{pair.name,       pair.compare,
        minimum(zarvik), median(zarvik),
        minimum(alone),  median(alone),
        minimum(ffmpeg), median(ffmpeg),
        minimum(load),   *std::max_element(load.begin(), load.end())};
  state.counters["zarvik_ms_min"] = r.zMin;
  state.counters["zarvik_ms_med"] = r.zMed;
  state.counters["ffmpeg_ms_min"] = r.fMin;
  state.counters["ffmpeg_ms_med"] = r.fMed;
  state.counters["x_ffmpeg_med"] = r.zMed / r.fMed;
  state.counters["x_ffmpeg_min"] = r.zMin / r.fMin;
  state.counters["engine_ms_med"] = r.eMed;
  state.counters["engine_x_ffmpeg_med"] = r.eMed / r.fMed;
  zarvik::bench::recordLoad(state);
  rows().push_back(r);
}

void printTable() {
  std::printf("\n| pair | compares | Zarvik ms min / med | engine alone ms min / med | FFmpeg ms "
              "min / med | Zarvik / FFmpeg min / med | engine / FFmpeg min / med | load "
              "|\n|---|---|---|---|---|---|---|---|\n");
  for (const Row &r : rows())
    std::printf("| %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | "
                "%.1f-%.1f |\n",
                r.name.c_str(), r.compare.c_str(), r.zMin, r.zMed, r.eMin, r.eMed, r.fMin, r.fMed,
                r.zMin / r.fMin, r.zMed / r.fMed, r.eMin / r.fMin, r.eMed / r.fMed, r.loadLow,
                r.loadHigh);
}

} // namespace

int main(int argc, char **argv) {
  // A failed ffmpeg shows as a failed write, not as the end of the bench.
  std::signal(SIGPIPE, SIG_IGN);
  Options &o = options();
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0) {
      o.width = 320;
      o.height = 180;
      o.rounds = 1;
      o.ffmpegFrames = 4;
      o.ffmpegRun = 0.01;
      o.renders = 2;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      args.push_back(argv[i]);
    }
  }
  static const std::vector<Pair> list = pairs(o.height);
  const std::string suffix = "/" + std::to_string(o.width) + "x" + std::to_string(o.height);
  for (const Pair &pair : list)
    benchmark::RegisterBenchmark((std::string("pair_") + pair.name + suffix).c_str(),
                                 [&pair](benchmark::State &state) { runPair(state, pair); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printTable();
  return 0;
}

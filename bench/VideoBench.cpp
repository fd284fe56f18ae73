// zarvik-render on real video: frames per second for three looks on a
// generated H.264 clip, each beside ffmpeg's own decode and FFV1 encode of
// the same clip with the same encoder settings, measured in the same run.
//
//   build/bench/zarvik_video_bench           120 frames of 1920x1080
//   build/bench/zarvik_video_bench --small   12 frames of 320x180 (CI)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/Process.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Setup {
  int width = 1920, height = 1080, frames = 120;
  fs::path dir;
  std::string ffmpeg;
};

Setup &setup() {
  static Setup s;
  return s;
}

// Runs argv with its output thrown away; the exit code.
int runQuiet(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string clip() { return (setup().dir / "clip.mp4").string(); }
std::string output() { return (setup().dir / "out.mkv").string(); }

void timed(benchmark::State &state, const std::vector<std::string> &argv) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (runQuiet(argv) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["fps"] =
      benchmark::Counter(setup().frames, benchmark::Counter::kIsIterationInvariantRate);
}

// ffmpeg alone: decode, the same RGB conversion, the same FFV1 encoder.
void ffmpegDecodeEncode(benchmark::State &state) {
  timed(state, {setup().ffmpeg,
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-i",
                clip(),
                "-vf",
                "scale=in_color_matrix=bt709:in_range=tv:flags=neighbor+accurate_rnd",
                "-pix_fmt",
                "bgr0",
                "-c:v",
                "ffv1",
                "-level",
                "3",
                "-slices",
                setup().width * setup().height >= 640 * 360 ? "16" : "4",
                "-threads",
                "0",
                output()});
}

void renderLook(benchmark::State &state, const char *look) {
  timed(state, {ZARVIK_RENDER_PROGRAM, "-q", "-y", "-i", clip(), "--look", look, "-o", output()});
}

// Prints every figure as a share of the ffmpeg baseline of the same run.
class ShareReporter : public benchmark::ConsoleReporter {
public:
  ShareReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const double seconds =
          run.iterations > 0 ? run.real_accumulated_time / double(run.iterations) : 0;
      const double fps = seconds > 0 ? setup().frames / seconds : 0;
      const std::string name = run.benchmark_name();
      if (name.find("ffmpeg_decode_encode") != std::string::npos) baseline = fps;
      std::printf("  %-40s %7.1f fps  %5.0f%% of ffmpeg\n", name.c_str(), fps,
                  baseline > 0 ? 100.0 * fps / baseline : 0.0);
    }
  }

private:
  double baseline = 0;
};

} // namespace

int main(int argc, char **argv) {
  Setup &s = setup();
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0) {
      s.width = 320;
      s.height = 180;
      s.frames = 12;
    } else {
      rest.push_back(argv[i]);
    }
  }
  s.ffmpeg = zarvik::tool::findProgram("ffmpeg");
  if (s.ffmpeg.empty()) {
    std::fprintf(stderr, "zarvik_video_bench: ffmpeg is not installed; nothing measured\n");
    return 0;
  }
  std::string dir = (fs::temp_directory_path() / "zarvik-video-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  s.dir = dir;
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  if (runQuiet({s.ffmpeg,
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-f",
                "lavfi",
                "-i",
                "testsrc2=size=" + size + ":rate=24,trim=end_frame=" + std::to_string(s.frames),
                "-vf",
                "scale=out_color_matrix=bt709:out_range=tv",
                "-c:v",
                "libx264",
                "-crf",
                "18",
                "-pix_fmt",
                "yuv420p",
                "-colorspace",
                "bt709",
                "-color_primaries",
                "bt709",
                "-color_trc",
                "bt709",
                "-color_range",
                "tv",
                clip()}) != 0) {
    std::fprintf(stderr, "zarvik_video_bench: ffmpeg could not make the clip\n");
    fs::remove_all(s.dir);
    return 1;
  }
  const std::string suffix = "/" + size + "/" + std::to_string(s.frames) + "frames";
  benchmark::RegisterBenchmark(("ffmpeg_decode_encode" + suffix).c_str(), ffmpegDecodeEncode)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const char *look : {"Clean", "Worn VHS", "Echo Tunnel"}) {
    std::string name = std::string("render/") + look;
    for (char &c : name)
      if (c == ' ') c = '_';
    benchmark::RegisterBenchmark((name + suffix).c_str(), renderLook, look)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(s.dir);
  return 0;
}

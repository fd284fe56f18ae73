// zarvik-render on real video: frames per second for three looks on a
// generated H.264 clip, each beside ffmpeg's own decode and FFV1 encode of
// the same clip with the same encoder settings, and Clean and Worn VHS into
// H.264 at CRF 16 beside ffmpeg's plain transcode, with wall and processor
// time, all measured in the same run.
//
//   build/bench/zarvik_video_bench           120 frames of 1920x1080
//   build/bench/zarvik_video_bench --small   12 frames of 320x180 (CI)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/media/Process.h"

// Makes one test clip with ffmpeg, then times whole child processes over it and prints each result
// beside an ffmpeg baseline. main fills the shared settings, makes the clip and registers the
// benchmarks. Each benchmark builds a command line and hands it to timed, which runs it through
// runQuiet and picks up the processor time left in lastCpu. The reporter remembers the latest
// ffmpeg run as its baseline, so registration order decides what a look is compared with. A last
// run outside the benchmarks prints the program's own per-frame statistics before the temporary
// directory is removed.
extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Setup {
  int width = 1920, height = 1080, frames = 120;
  fs::path dir;
  std::string ffmpeg;
};

// One instance shared by main, the benchmark functions and the reporter. main has to fill in size,
// directory and ffmpeg path first, because clip(), the output paths and the commands are built
// from them at the moment of use.
Setup &setup() {
  static Setup s;
  return s;
}

// Processor time (user and system) of the last command run.
double &lastCpu() {
  // Overwritten by each runQuiet call, so a caller has to read it before starting the next
  // command.
  static double seconds = 0;
  return seconds;
}

// Runs argv with its output thrown away; the exit code.
int runQuiet(const std::vector<std::string> &argv) {
  // The pointers refer to the strings in argv, which outlive the child's start; the cast is there
  // only because posix_spawn wants char *.
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only input and output are redirected. Standard error stays connected, so a failing command's
  // message still reaches the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Stays -1 if the child cannot be started; that value does not count as a normal exit, so the
  // function then returns -1.
  int status = -1;
  rusage usage{};
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    wait4(pid, &status, 0, &usage);
  // Seconds and microseconds are added separately: 2.5 s user and 1.25 s system give 3 + 0.75 =
  // 3.75 s. After a failed start the usage is still zero.
  lastCpu() = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  posix_spawn_file_actions_destroy(&actions);
  // A child ended by a signal gives -1, which callers treat like a nonzero exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string clip() { return (setup().dir / "clip.mp4").string(); }
std::string output() { return (setup().dir / "out.mkv").string(); }

// Times a command from start to exit, process start-up included. It sets the iteration time
// itself, so its benchmarks must be registered with UseManualTime.
void timed(benchmark::State &state, const std::vector<std::string> &argv) {
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (runQuiet(argv) != 0) {
      state.SkipWithError("the command failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += lastCpu();
  }
  // The library divides the sum by the iterations: 12 s over 4 runs is reported as 3 s.
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  // The frame count is for one iteration; the library multiplies it by the iterations and divides
  // by the total time. 120 frames, 4 runs and 8 s give 60 fps.
  state.counters["fps"] =
      benchmark::Counter(setup().frames, benchmark::Counter::kIsIterationInvariantRate);
}

// ffmpeg alone: decode, the same RGB conversion, the same FFV1 encoder.
void ffmpegDecodeEncode(benchmark::State &state) {
  // The slice count follows the picture size: 1920x1080 is above the 640x360 limit and gets 16,
  // the small 320x180 clip gets 4.
  timed(state, {setup().ffmpeg,
                "-v",
                "error",
                "-nostdin",
                "-y",
                "-i",
                clip(),
                "-vf",
                "scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int",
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

std::string h264Output() { return (setup().dir / "out.mp4").string(); }

// ffmpeg's plain transcode to H.264 at CRF 16, sound copied.
void ffmpegTranscode(benchmark::State &state) {
  timed(state, {setup().ffmpeg, "-v", "error", "-nostdin", "-y", "-i", clip(), "-c:v", "libx264",
                "-crf", "16", "-c:a", "copy", h264Output()});
}

void renderH264(benchmark::State &state, const char *look) {
  timed(state,
        {ZARVIK_RENDER_PROGRAM, "-q", "-y", "-i", clip(), "--look", look, "-o", h264Output()});
}

// Prints every figure as a share of the ffmpeg baseline of the same run.
class ShareReporter : public benchmark::ConsoleReporter {
public:
  // Colour codes are used only on a terminal, which keeps them out of redirected output.
  ShareReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      // A failed run has no usable time and must not become the baseline.
      if (run.error_occurred) continue;
      // The accumulated time covers all iterations: 8 s over 4 runs is 2 s each, or 60 fps for 120
      // frames.
      const double seconds =
          run.iterations > 0 ? run.real_accumulated_time / double(run.iterations) : 0;
      const double fps = seconds > 0 ? setup().frames / seconds : 0;
      const std::string name = run.benchmark_name();
      const auto cpu = run.counters.find("cpu_s");
      const double cpuSeconds = cpu != run.counters.end() ? double(cpu->second) : 0;
      // The baseline is stored before the line is printed, so an ffmpeg run shows itself as 100%
      // and 1.00x.
      if (name.find("ffmpeg_decode_encode") != std::string::npos ||
          name.find("ffmpeg_transcode") != std::string::npos) {
        baseline = fps;
        baselineCpu = cpuSeconds;
      }
      // With a baseline of 60 fps, a look at 30 fps prints 50% and wall 2.00x. Without a baseline,
      // for instance when a filter leaves it out, the ratios print as 0.
      std::printf("  %-44s %7.1f fps  %5.0f%% of ffmpeg  wall %.2fx  cpu %.2fx\n", name.c_str(),
                  fps, baseline > 0 ? 100.0 * fps / baseline : 0.0, fps > 0 ? baseline / fps : 0.0,
                  baselineCpu > 0 ? cpuSeconds / baselineCpu : 0.0);
    }
  }

private:
  // Kept between ReportRuns calls, since a baseline and the looks measured against it arrive in
  // separate calls.
  double baseline = 0, baselineCpu = 0;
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
      // Everything else, the program name included, is passed on to the benchmark library.
      rest.push_back(argv[i]);
    }
  }
  s.ffmpeg = zarvik::tool::findProgram("ffmpeg");
  if (s.ffmpeg.empty()) {
    std::fprintf(stderr, "zarvik_video_bench: ffmpeg is not installed; nothing measured\n");
    // A missing ffmpeg counts as nothing to measure, not as a failure, hence exit code 0.
    return 0;
  }
  std::string dir = (fs::temp_directory_path() / "zarvik-video-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  if (!mkdtemp(dir.data())) return 1;
  s.dir = dir;
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  // At 24 frames a second, 120 frames make a 5 s clip and 12 frames half a second.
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
  // Registered ahead of the FFV1 looks, because benchmarks run in registration order and the
  // reporter needs this baseline first.
  benchmark::RegisterBenchmark(("ffmpeg_decode_encode" + suffix).c_str(), ffmpegDecodeEncode)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const char *look : {"Clean", "Worn VHS", "Echo Tunnel"}) {
    std::string name = std::string("render/") + look;
    // Only the benchmark's name loses its spaces, as in render/Worn_VHS; the look passed to the
    // program keeps them.
    for (char &c : name)
      if (c == ' ') c = '_';
    benchmark::RegisterBenchmark((name + suffix).c_str(), renderLook, look)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // From here this replaces the FFV1 baseline, so it has to stay after the looks above and before
  // the H.264 ones below.
  benchmark::RegisterBenchmark(("ffmpeg_transcode_h264_crf16" + suffix).c_str(), ffmpegTranscode)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const char *look : {"Clean", "Worn VHS"}) {
    std::string name = std::string("render_h264_crf16/") + look;
    for (char &c : name)
      if (c == ' ') c = '_';
    benchmark::RegisterBenchmark((name + suffix).c_str(), renderH264, look)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  int count = int(rest.size());
  benchmark::Initialize(&count, rest.data());
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Where the time of one frame goes, from the program's own counters
  // (thread time; the stages overlap).
  const std::string stats = (setup().dir / "stats.txt").string();
  // Started by hand because runQuiet discards standard output, where the statistics are expected;
  // -q is left out here.
  std::vector<std::string> command = {
      ZARVIK_RENDER_PROGRAM, "-y", "-i", clip(), "--look", "Clean", "--stats", "-o", h264Output()};
  std::vector<char *> args;
  for (const std::string &a : command)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stats.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int status = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (FILE *f = std::fopen(stats.c_str(), "r")) {
    char line[512];
    // Each line read keeps its newline, so the format adds none.
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "per frame:", 10) == 0) std::printf("Clean into H.264, %s", line);
    std::fclose(f);
  }
  benchmark::Shutdown();
  fs::remove_all(s.dir);
  return 0;
}

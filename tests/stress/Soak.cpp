// zarvik_soak: renders a long run of frames of the built-in clip through the
// bundle with a busy look, pressing Mutate after every frame and Apply Look
// now and then, and prints the process's resident memory and the bytes the
// plug-in holds every few frames. It exits with 1 when the plug-in holds
// more between frames at the end than after the first report, or when the
// resident memory grew by more than the tolerance.
//
//   zarvik_soak [--frames N] [--every N] [--width W] [--height H]
//               [--look INDEX] [--tolerance MIB] [--bundle PATH]
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/Host.h"
#include "tests/stress/Allocations.h"
#include "tools/media/Synthetic.h"

using namespace zarvik;

namespace {

constexpr double mib = 1024.0 * 1024.0;

struct Options {
  int frames = 2000;
  int every = 100;
  int width = 640;
  int height = 360;
  int look = 11;         // "Controlled Chaos"
  double tolerance = 16; // MiB of resident growth allowed after the first report
  std::string bundle = ZARVIK_BUNDLE_PATH;
};

[[noreturn]] void usage(const std::string &problem) {
  std::cerr << "zarvik_soak: " << problem
            << "\nusage: zarvik_soak [--frames N] [--every N] [--width W] [--height H]"
               " [--look INDEX] [--tolerance MIB] [--bundle PATH]\n";
  std::exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage("missing value after " + flag);
    const char *value = argv[++i];
    if (flag == "--bundle") {
      o.bundle = value;
      continue;
    }
    char *end = nullptr;
    const double v = std::strtod(value, &end);
    if (*end != '\0' || v < 0) usage("bad value for " + flag + ": " + value);
    if (flag == "--frames")
      o.frames = int(v);
    else if (flag == "--every")
      o.every = int(v);
    else if (flag == "--width")
      o.width = int(v);
    else if (flag == "--height")
      o.height = int(v);
    else if (flag == "--look")
      o.look = int(v);
    else if (flag == "--tolerance")
      o.tolerance = v;
    else
      usage("unknown option " + flag);
  }
  if (o.frames < 1 || o.every < 1 || o.width < 16 || o.height < 16 || o.look > 11)
    usage("values out of range");
  return o;
}

// Resident and peak resident memory of this process, in bytes.
std::pair<double, double> residentMemory() {
  std::ifstream status("/proc/self/status");
  double rss = 0, peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) * 1024;
  }
  return {rss, peak};
}

void check(OfxStatus status, const char *what) {
  if (status == ofx::StatOK) return;
  std::cerr << "zarvik_soak: " << what << " failed with status " << status << "\n";
  std::exit(1);
}

// The chosen look with the temporal facilities turned up on top of it.
void busyLook(ofxhost::Host &host, ofxhost::EffectInstance &effect, int look) {
  {
    auto lock = host.lock();
    effect.setValue("presetChoice", look);
  }
  check(effect.press("applyPreset"), "Apply Look");
  const std::pair<const char *, double> extras[] = {
      {"motionMosh", 0.5}, {"freeze", 0.4},  {"feedback", 0.5}, {"feedbackTaps", 4},
      {"cadence", 0.3},    {"greenRate", 2}, {"stale", 0.3},    {"signalLoss", 0.3}};
  auto lock = host.lock();
  for (const auto &[name, value] : extras)
    effect.setValue(name, value);
}

std::shared_ptr<ofxhost::Image> hostImage(const tool::Picture &p) {
  ofxhost::ImageFormat format;
  format.bounds = {0, 0, p.width, p.height};
  auto image = std::make_shared<ofxhost::Image>(format);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(image->pixel(0, y), p.row(y), std::size_t(p.width) * 16);
  return image;
}

} // namespace

int main(int argc, char **argv) {
  const Options o = parse(argc, argv);
  ofxhost::Host host;
  ofxhost::Bundle bundle(o.bundle);
  stress::watchLibrary(ofxhost::Bundle::binaryPath(o.bundle));
  ofxhost::Plugin plugin(host, *bundle.plugin(0));
  check(plugin.load(), "Load");

  const tool::SyntheticClip clip{o.width, o.height, 48};
  int result = 0;
  {
    ofxhost::EffectInstance effect(plugin);
    ofxhost::Clip &source = effect.clip("Source");
    for (int t = 0; t < clip.length; ++t)
      source.setImage(t, hostImage(clip.frame(t)));
    source.setFrameRange(0, clip.length - 1);
    busyLook(host, effect, o.look);

    std::cout << "soak: " << o.frames << " frames of " << o.width << "x" << o.height << ", look "
              << o.look << ", Mutate after every frame\n";
    double firstRss = 0;
    std::int64_t firstHeap = 0;
    for (int i = 0; i < o.frames; ++i) {
      const int t = i % clip.length;
      ofxhost::ImageFormat format;
      format.bounds = {0, 0, o.width, o.height};
      check(effect.render(t, std::make_shared<ofxhost::Image>(format)), "render");
      check(effect.press("mutate"), "Mutate");
      // Start every pass through the clip from the busy look again, so that
      // the variations do not wander off into a quiet corner.
      if (t == clip.length - 1) busyLook(host, effect, o.look);
      // The host's own records of every call would grow without end.
      host.clearRecords();
      effect.clip("Output").clearImages();
      if ((i + 1) % o.every != 0 && i + 1 != o.frames) continue;

      const auto [rss, peak] = residentMemory();
      const std::int64_t heap = stress::pluginBytes();
      if (firstRss == 0) {
        firstRss = rss;
        firstHeap = heap;
      }
      std::cout << "frame " << i + 1 << ": resident " << rss / mib << " MiB (peak " << peak / mib
                << "), plug-in heap between frames " << heap << " bytes (peak in a render "
                << double(stress::pluginPeak()) / mib << " MiB)" << std::endl;
      if (i + 1 == o.frames) {
        const double growth = (rss - firstRss) / mib;
        std::cout << "resident growth since the first report " << growth
                  << " MiB; plug-in heap change " << heap - firstHeap << " bytes\n";
        if (heap != firstHeap || growth > o.tolerance) {
          std::cout << "memory did not stay flat\n";
          result = 1;
        } else {
          std::cout << "memory stayed flat\n";
        }
      }
    }
  }
  check(plugin.unload(), "Unload");
  return result;
}

// A host that opens and closes the plug-in binary again and again, with or
// without Unload: the binary stays mapped once loaded, so no cycle leaks the
// runtime's memory or leaves worker threads behind in unmapped code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <string>

#include "host/Host.h"
#include "tests/shell/MovingClip.h"

using namespace zarvik::test;

namespace {

constexpr int cycles = 300;

// A field of /proc/self/status, in its own unit (kB for memory).
long statusField(const std::string &name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// Opens the binary, loads, describes, renders one frame that spreads over
// the worker pool, destroys the instance, optionally unloads, and closes.
void cycle(bool unload) {
  void *library = dlopen(ZARVIK_BUNDLE_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto getPlugin = reinterpret_cast<OfxPlugin *(*)(int)>(dlsym(library, "OfxGetPlugin"));
  ASSERT_NE(getPlugin, nullptr);
  {
    ofxhost::Host host;
    ofxhost::Plugin plugin(host, *getPlugin(0));
    ASSERT_EQ(plugin.load(), ofx::StatOK);
    {
      ofxhost::EffectInstance effect(plugin);
      const MovingClip clip{208, 160};
      clip.serve(effect.clip("Source"));
      effect.setValue("noise", 0.5);
      ASSERT_EQ(effect.render(3, outputImage(clip.width, clip.height)), ofx::StatOK);
    }
    if (unload) {
      EXPECT_EQ(plugin.unload(), ofx::StatOK);
    }
  }
  EXPECT_EQ(dlclose(library), 0);
}

void cycles300(bool unload) {
  // A fixed mmap threshold: glibc otherwise raises it after the first frames
  // are freed, and the heap then keeps the next cycle's frames, a one-off
  // growth of the test host's own heap that says nothing about the plug-in.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  cycle(unload);
  const long threads = statusField("Threads");
  const long resident = statusField("VmRSS");
  for (int i = 1; i < cycles && !testing::Test::HasFatalFailure(); ++i) {
    cycle(unload);
  }
  EXPECT_EQ(statusField("Threads"), threads);
  EXPECT_LT(statusField("VmRSS") - resident, 4096) << "kB grown since the first cycle";
}

} // namespace

TEST(LoadCycle, OpenLoadRenderUnloadClose) { cycles300(true); }

// Hosts that close the binary without Unload leave the pool running; it must
// stay in mapped code and serve the next cycle.
TEST(LoadCycle, OpenLoadRenderCloseWithoutUnload) { cycles300(false); }

// A host that opens and closes the plug-in binary again and again, with or
// without Unload: the binary stays mapped once loaded, so no cycle leaks the
// runtime's memory or leaves worker threads behind in unmapped code.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/Host.h"
#include "host/Loader.h"
#include "tests/shell/MovingClip.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <malloc.h>
#endif

using namespace zarvik::test;

namespace {

constexpr int cycles = 300;

#if defined(_WIN32)
long threadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  long n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snapshot);
  return n;
}

// The process's committed private memory, in kB.
long memoryKb() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                       sizeof counters);
  return long(counters.PrivateUsage / 1024);
}

void fixHeapBehaviour() {}
#else
// A field of /proc/self/status, in its own unit (kB for memory).
long statusField(const std::string &name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

long threadCount() { return statusField("Threads"); }
long memoryKb() { return statusField("VmRSS"); }

// A fixed mmap threshold: glibc otherwise raises it after the first frames
// are freed, and the heap then keeps the next cycle's frames, a one-off
// growth of the test host's own heap that says nothing about the plug-in.
void fixHeapBehaviour() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }
#endif

// Opens the binary, loads, describes, renders one frame that spreads over
// the worker pool, destroys the instance, optionally unloads, and closes.
void cycle(bool unload) {
  std::string why;
  void *library = ofxhost::openLibrary(ZARVIK_BUNDLE_BINARY, why);
  ASSERT_NE(library, nullptr) << why;
  auto getPlugin =
      reinterpret_cast<OfxPlugin *(*)(int)>(ofxhost::librarySymbol(library, "OfxGetPlugin"));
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
  EXPECT_TRUE(ofxhost::closeLibrary(library));
}

void cycles300(bool unload) {
  fixHeapBehaviour();
  cycle(unload);
  const long threads = threadCount();
  const long resident = memoryKb();
  for (int i = 1; i < cycles && !testing::Test::HasFatalFailure(); ++i) {
    cycle(unload);
  }
  EXPECT_EQ(threadCount(), threads);
  EXPECT_LT(memoryKb() - resident, 4096) << "kB grown since the first cycle";
}

} // namespace

TEST(LoadCycle, OpenLoadRenderUnloadClose) { cycles300(true); }

// Hosts that close the binary without Unload leave the pool running; it must
// stay in mapped code and serve the next cycle.
TEST(LoadCycle, OpenLoadRenderCloseWithoutUnload) { cycles300(false); }

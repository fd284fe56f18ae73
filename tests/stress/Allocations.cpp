// Replacements of the C library's allocation functions that forward to the C
// library's own allocator and keep count of what the watched library's code
// allocates and frees.
#include "tests/stress/Allocations.h"

#include <link.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

extern "C" {
// These entry points of glibc reach its allocator directly. The replacements below must use them,
// since calling malloc from within malloc would recurse without end.
void *__libc_malloc(std::size_t size);
void __libc_free(void *p);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}

namespace zarvik::stress {
namespace {

// Only atomics: the functions below run on every thread, also before main.
std::atomic<std::uintptr_t> codeBegin{0};
std::atomic<std::uintptr_t> codeEnd{0};
// Usable bytes of the blocks counted and not yet freed by the watched code.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> allocations{0};
// Counts failed requests too, unlike allocations, so that failAt can name a request by its number.
std::atomic<std::int64_t> attempts{0};
std::atomic<std::int64_t> failAt{0};
std::atomic<bool> failedOnce{false};

// The range is half open and starts as 0 to 0, so no caller matches until watchLibrary has stored
// a real one.
bool fromWatched(const void *caller) {
  const auto a = reinterpret_cast<std::uintptr_t>(caller);
  return a >= codeBegin.load(std::memory_order_relaxed) &&
         a < codeEnd.load(std::memory_order_relaxed);
}

// True when this allocation is the one chosen to fail.
bool chosenToFail() {
  // Numbers start at 1, so a failAt of 0 matches no request. fetch_add gives each thread its own
  // number, so one request at most equals failAt.
  const std::int64_t n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != failAt.load(std::memory_order_relaxed)) return false;
  failedOnce.store(true, std::memory_order_relaxed);
  return true;
}

void added(void *p) {
  if (!p) return;
  allocations.fetch_add(1, std::memory_order_relaxed);
  // The allocator's own block size is counted, not the requested one, because removed() can ask
  // for the same figure again from the pointer alone.
  const auto now = live.fetch_add(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                   std::int64_t(malloc_usable_size(p));
  std::int64_t top = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads top, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
}

void removed(void *p) {
  if (p) live.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}

struct Search {
  const char *name;
  std::uintptr_t begin = UINTPTR_MAX;
  std::uintptr_t end = 0;
};

int visit(dl_phdr_info *info, std::size_t, void *data) {
  auto &search = *static_cast<Search *>(data);
  // Any part of the path may match. Returning 0 moves on to the next loaded object, and the 1
  // below stops at the first match.
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, search.name)) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &h = info->dlpi_phdr[i];
    // Return addresses lie in executable segments, so the others are left out.
    if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + h.p_vaddr;
    search.begin = std::min(search.begin, begin);
    search.end = std::max(search.end, std::uintptr_t(begin + h.p_memsz));
  }
  return 1;
}

} // namespace

void watchLibrary(const std::string &name) {
  Search search{name.c_str()};
  dl_iterate_phdr(visit, &search);
  // end stays 0 when no path matched or the match had no executable segment.
  if (search.end == 0) throw std::runtime_error("library not loaded: " + name);
  codeBegin.store(search.begin);
  codeEnd.store(search.end);
}

std::int64_t pluginBytes() { return live.load(); }
std::int64_t pluginPeak() { return peak.load(); }
// Starting from live instead of 0 keeps the blocks already held in the next peak.
void resetPeak() { peak.store(live.load()); }
std::int64_t pluginAllocations() { return allocations.load(); }

void failAllocation(std::int64_t nth) {
  if (nth == 0) {
    failAt.store(0);
    return;
  }
  failedOnce.store(false);
  // With 40 attempts so far and nth 1, failAt becomes 41, the number the next request draws.
  failAt.store(attempts.load() + nth);
}

bool allocationFailed() { return failedOnce.load(); }

} // namespace zarvik::stress

using namespace zarvik::stress;

// Each function decides from its own return address; the plug-in's operator
// new and delete call these directly, so that address lies in its code.
extern "C" {

void *malloc(std::size_t size) {
  if (!fromWatched(__builtin_return_address(0))) return __libc_malloc(size);
  if (chosenToFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(size);
  added(p);
  return p;
}

void free(void *p) {
  // The size must be read before the block goes back to the allocator.
  if (fromWatched(__builtin_return_address(0))) removed(p);
  __libc_free(p);
}

void *calloc(std::size_t count, std::size_t size) {
  if (!fromWatched(__builtin_return_address(0))) return __libc_calloc(count, size);
  if (chosenToFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(count, size);
  added(p);
  return p;
}

void *realloc(void *old, std::size_t size) {
  if (!fromWatched(__builtin_return_address(0))) return __libc_realloc(old, size);
  if (chosenToFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  // Taken first, since old may no longer be valid after the call.
  const auto before = std::int64_t(old ? malloc_usable_size(old) : 0);
  void *p = __libc_realloc(old, size);
  // A failed call leaves the old block alive, so live keeps it; with size 0 glibc frees it and
  // returns null. Subtracting before added() keeps old and new sizes from being summed into the
  // peak: from 1000 to 3000 usable bytes, live rises by 2000.
  if (p || size == 0) live.fetch_sub(before, std::memory_order_relaxed);
  added(p);
  return p;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
  if (!fromWatched(__builtin_return_address(0))) return __libc_memalign(alignment, size);
  if (chosenToFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_memalign(alignment, size);
  added(p);
  return p;
}

void *memalign(std::size_t alignment, std::size_t size) {
  if (!fromWatched(__builtin_return_address(0))) return __libc_memalign(alignment, size);
  if (chosenToFail()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_memalign(alignment, size);
  added(p);
  return p;
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  const bool watched = fromWatched(__builtin_return_address(0));
  // Checked before chosenToFail, so a rejected alignment uses up no attempt number. Errors are
  // returned rather than put in errno, and out is left untouched.
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (watched && chosenToFail()) return ENOMEM;
  void *p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  if (watched) added(p);
  *out = p;
  return 0;
}

} // extern "C"

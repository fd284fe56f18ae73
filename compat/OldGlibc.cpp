// Keeps the binaries loadable on older glibc releases than the one they are
// built on. Linking against a recent glibc binds each call to the newest
// version of a function (pthread_create@GLIBC_2.34, pow@GLIBC_2.29, ...), and
// such a binary no longer loads where that version is missing. The link
// (cmake/OldGlibc.cmake) redirects those references with --wrap to the
// __wrap_ functions below, which call the oldest version of each function
// instead; on the build machine those old versions are compatibility entries
// around the same implementation, so results do not change.
//
// Two references need a definition rather than a redirection:
//   - __libc_single_threaded (glibc 2.32), read by the static C++ runtime: 0
//     makes it always take its atomic path, which is always correct;
//   - _dl_find_object (glibc 2.35), which the static unwinder calls to find
//     the unwind tables of the object holding a code address: answered from
//     dl_iterate_phdr, which every glibc has.
// And one redirection changes a call: a program's start code from glibc 2.34
// on passes no constructor runner to __libc_start_main, because the new
// version runs the program's constructors itself; the old version does so only
// through that argument, so the program passes its own.
#include <cstddef>
#include <cstdint>

#if defined(__linux__) && defined(__GLIBC__) && defined(__x86_64__)

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

// Declares `local` as the oldest x86-64 version of `symbol`.
#define ZARVIK_OLD_VERSION(local, symbol) __asm__(".symver " #local ", " #symbol "@GLIBC_2.2.5")

extern "C" {

__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

using ThreadStart = void *(*)(void *);
using OnceRoutine = void (*)();
using KeyDestructor = void (*)(void *);

int zarvikOldPthreadCreate(pthread_t *, const pthread_attr_t *, ThreadStart, void *);
int zarvikOldPthreadJoin(pthread_t, void **);
int zarvikOldPthreadDetach(pthread_t);
int zarvikOldPthreadOnce(pthread_once_t *, OnceRoutine);
int zarvikOldPthreadKeyCreate(pthread_key_t *, KeyDestructor);
int zarvikOldPthreadKeyCreateInternal(pthread_key_t *, KeyDestructor);
int zarvikOldPthreadKeyDelete(pthread_key_t);
void *zarvikOldPthreadGetspecific(pthread_key_t);
int zarvikOldPthreadSetspecific(pthread_key_t, const void *);
double zarvikOldPow(double, double);
double zarvikOldHypot(double, double);
void *zarvikOldDlopen(const char *, int);
void *zarvikOldDlsym(void *, const char *);
int zarvikOldDlclose(void *);
char *zarvikOldDlerror();
using MainFunction = int (*)(int, char **, char **);
using InitFunction = void (*)(int, char **, char **);
int zarvikOldLibcStartMain(MainFunction, int, char **, InitFunction, void (*)(), void (*)(),
                           void *);

ZARVIK_OLD_VERSION(zarvikOldPthreadCreate, pthread_create);
ZARVIK_OLD_VERSION(zarvikOldPthreadJoin, pthread_join);
ZARVIK_OLD_VERSION(zarvikOldPthreadDetach, pthread_detach);
ZARVIK_OLD_VERSION(zarvikOldPthreadOnce, pthread_once);
ZARVIK_OLD_VERSION(zarvikOldPthreadKeyCreate, pthread_key_create);
ZARVIK_OLD_VERSION(zarvikOldPthreadKeyCreateInternal, __pthread_key_create);
ZARVIK_OLD_VERSION(zarvikOldPthreadKeyDelete, pthread_key_delete);
ZARVIK_OLD_VERSION(zarvikOldPthreadGetspecific, pthread_getspecific);
ZARVIK_OLD_VERSION(zarvikOldPthreadSetspecific, pthread_setspecific);
ZARVIK_OLD_VERSION(zarvikOldPow, pow);
ZARVIK_OLD_VERSION(zarvikOldHypot, hypot);
ZARVIK_OLD_VERSION(zarvikOldDlopen, dlopen);
ZARVIK_OLD_VERSION(zarvikOldDlsym, dlsym);
ZARVIK_OLD_VERSION(zarvikOldDlclose, dlclose);
ZARVIK_OLD_VERSION(zarvikOldDlerror, dlerror);
ZARVIK_OLD_VERSION(zarvikOldLibcStartMain, __libc_start_main);

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, ThreadStart start,
                          void *arg) {
  return zarvikOldPthreadCreate(thread, attr, start, arg);
}
int __wrap_pthread_join(pthread_t thread, void **result) {
  return zarvikOldPthreadJoin(thread, result);
}
int __wrap_pthread_detach(pthread_t thread) { return zarvikOldPthreadDetach(thread); }
int __wrap_pthread_once(pthread_once_t *once, OnceRoutine routine) {
  return zarvikOldPthreadOnce(once, routine);
}
int __wrap_pthread_key_create(pthread_key_t *key, KeyDestructor destructor) {
  return zarvikOldPthreadKeyCreate(key, destructor);
}
int __wrap___pthread_key_create(pthread_key_t *key, KeyDestructor destructor) {
  return zarvikOldPthreadKeyCreateInternal(key, destructor);
}
int __wrap_pthread_key_delete(pthread_key_t key) { return zarvikOldPthreadKeyDelete(key); }
void *__wrap_pthread_getspecific(pthread_key_t key) { return zarvikOldPthreadGetspecific(key); }
int __wrap_pthread_setspecific(pthread_key_t key, const void *value) {
  return zarvikOldPthreadSetspecific(key, value);
}
double __wrap_pow(double x, double y) { return zarvikOldPow(x, y); }
double __wrap_hypot(double x, double y) { return zarvikOldHypot(x, y); }
void *__wrap_dlopen(const char *file, int mode) { return zarvikOldDlopen(file, mode); }
void *__wrap_dlsym(void *handle, const char *name) { return zarvikOldDlsym(handle, name); }
int __wrap_dlclose(void *handle) { return zarvikOldDlclose(handle); }
char *__wrap_dlerror() { return zarvikOldDlerror(); }

// Bounds of the program's constructor table and its legacy init function,
// both placed by the linker (a program's preinit table is run by the loader).
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));
void _init();

static void runConstructors(int argc, char **argv, char **env) {
  _init();
  for (InitFunction *f = __init_array_start; f != __init_array_end; ++f)
    (*f)(argc, argv, env);
}

int __wrap___libc_start_main(MainFunction main, int argc, char **argv, InitFunction init,
                             void (*fini)(), void (*loaderFini)(), void *stackEnd) {
  return zarvikOldLibcStartMain(main, argc, argv, init ? init : runConstructors, fini, loaderFini,
                                stackEnd);
}

} // extern "C"

#if defined(DLFO_STRUCT_HAS_EH_DBASE) // glibc 2.35 and later

namespace {

// One loaded object's extent and unwind table address.
struct ObjectSpan {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  void *ehFrame = nullptr;
};

struct Search {
  std::uintptr_t address;
  ObjectSpan found;
  bool matched = false;
};

int visitObject(dl_phdr_info *info, std::size_t, void *data) {
  auto &search = *static_cast<Search *>(data);
  ObjectSpan span{UINTPTR_MAX, 0, nullptr};
  bool contains = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      const std::uintptr_t finish = begin + segment.p_memsz;
      span.start = begin < span.start ? begin : span.start;
      span.end = finish > span.end ? finish : span.end;
      contains = contains || (search.address >= begin && search.address < finish);
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      span.ehFrame = reinterpret_cast<void *>(begin);
    }
  }
  if (!contains) return 0;
  search.found = span;
  search.matched = true;
  return 1;
}

bool findObject(std::uintptr_t address, ObjectSpan &span) {
  Search search{address, {}, false};
  dl_iterate_phdr(visitObject, &search);
  span = search.found;
  return search.matched;
}

// This binary never unloads, so its own extent is looked up once: nearly every
// unwind happens inside it, and a host may have hundreds of objects loaded.
const ObjectSpan &ownObject() {
  static const ObjectSpan own = [] {
    ObjectSpan span;
    findObject(reinterpret_cast<std::uintptr_t>(&visitObject), span);
    return span;
  }();
  return own;
}

} // namespace

extern "C" int __wrap__dl_find_object(void *address, dl_find_object *result) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  ObjectSpan span = ownObject();
  if ((where < span.start || where >= span.end) && !findObject(where, span)) return -1;
  *result = dl_find_object{};
  result->dlfo_map_start = reinterpret_cast<void *>(span.start);
  result->dlfo_map_end = reinterpret_cast<void *>(span.end);
  result->dlfo_eh_frame = span.ehFrame;
  return 0;
}

#endif // glibc 2.35 and later

#endif

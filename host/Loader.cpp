/*
 * Puts two system loaders behind the same functions, chosen at compile time, so callers hold a
 * library as a plain void pointer. The pointer from openLibrary serves librarySymbol and goes last
 * to closeLibrary; symbol addresses hold only while the library stays mapped. The reason string is
 * written only when opening fails.
 */
#include "host/Loader.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#endif

namespace ofxhost {

#if defined(_WIN32)

const char *bundleArchitecture() { return "Win64"; }

namespace {

std::string lastError() {
  // Read first, because later system calls may overwrite the code.
  const DWORD code = GetLastError();
  char *text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string why = n && text ? std::string(text, n) : "error " + std::to_string(code);
  // FormatMessageA allocated this buffer, so it must go back through LocalFree once copied.
  if (text) LocalFree(text);
  // System messages end in a line break, which would split the caller's text.
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
    why.pop_back();
  return why;
}

} // namespace

void *openLibrary(const std::string &path, std::string &why, bool pinned) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Paths are UTF-8; the loader takes them wide and absolute, so that the
  // binary's own folder is searched for what it needs.
  const fs::path p = fs::absolute(fs::path(std::u8string(path.begin(), path.end())), error);
  HMODULE library = LoadLibraryExW(p.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) {
    why = lastError();
    return nullptr;
  }
  HMODULE pin = nullptr;
  if (pinned) GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, p.wstring().c_str(), &pin);
  return reinterpret_cast<void *>(library);
}

void *librarySymbol(void *library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool closeLibrary(void *library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }

#else

const char *bundleArchitecture() {
#if defined(__APPLE__)
  return "MacOS";
#elif defined(__x86_64__)
  return "Linux-x86-64";
#elif defined(__aarch64__)
  return "Linux-aarch64";
#else
  return "Linux";
#endif
}

void *openLibrary(const std::string &path, std::string &why, bool pinned) {
  // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL keeps the
  // plug-in's symbols from resolving those of libraries loaded later.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (pinned ? RTLD_NODELETE : 0));
  if (!library) {
    // dlerror clears the message as it returns it, so it is called once and kept.
    const char *text = dlerror();
    why = text ? text : "?";
  }
  return library;
}

void *librarySymbol(void *library, const char *name) { return dlsym(library, name); }

// dlclose reports success as 0, the opposite of FreeLibrary; both become true.
bool closeLibrary(void *library) { return dlclose(library) == 0; }

#endif

} // namespace ofxhost

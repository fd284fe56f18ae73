// On Windows the binary pins itself in memory when it is loaded, the
// counterpart of the Linux link's -z nodelete: its static runtime and the
// worker pool outlive a host's FreeLibrary, which would otherwise leak the one
// and leave the other running in unmapped code.
#if defined(_WIN32)
#include <windows.h>

namespace {
const char anchor = 0; // an address inside this binary
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    // The loader's lock is held already; taking a reference to this module
    // loads nothing.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&anchor), &self);
  }
  return TRUE;
}
#endif

# Binaries that load on older glibc releases than the build machine's.
#
# zarvik_old_glibc(<target> [LOADS_LIBRARIES]) links the target so that it
# needs no glibc symbol version above ZARVIK_GLIBC_CEILING: the references
# that would take a newer version are redirected (--wrap) to compat/
# OldGlibc.cpp, which calls the oldest version instead, and the static C++
# runtime's random device (arc4random, glibc 2.36), which nothing here uses,
# is dropped by section garbage collection. Before glibc 2.34 the thread
# functions live in libpthread and the loader functions in libdl, so these
# stay needed although this glibc answers them from libc; libdl only for a
# target that loads libraries (LOADS_LIBRARIES). The C++ runtime and libgcc
# are linked statically.
#
# Only for builds without sanitizers, whose runtimes must see the real thread
# functions; only for glibc on x86-64, whose oldest symbol version the
# redirections name.
include(CheckCXXSourceCompiles)

set(ZARVIK_GLIBC_CEILING 2.28)
set(ZARVIK_OLD_GLIBC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../compat/OldGlibc.cpp)
set(ZARVIK_OLD_GLIBC_WRAPPED
  pthread_create pthread_join pthread_detach pthread_once pthread_key_create
  __pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific
  pow hypot dlopen dlsym dlclose dlerror _dl_find_object __libc_start_main)

check_cxx_source_compiles([=[
#include <cstddef>
#if !defined(__linux__) || !defined(__GLIBC__) || !defined(__x86_64__)
#error not glibc on x86-64
#endif
int main() { return 0; }
]=] ZARVIK_GLIBC_X86_64)

function(zarvik_old_glibc target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_LIBRARIES" "" "")
  if(NOT ZARVIK_GLIBC_X86_64)
    return()
  endif()
  target_sources(${target} PRIVATE ${ZARVIK_OLD_GLIBC_SOURCE})
  set_source_files_properties(${ZARVIK_OLD_GLIBC_SOURCE} TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS "-ffunction-sections;-fdata-sections")
  set(options -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  foreach(symbol ${ZARVIK_OLD_GLIBC_WRAPPED})
    list(APPEND options -Wl,--wrap=${symbol})
  endforeach()
  target_link_options(${target} PRIVATE ${options})
  set(needed -l:libpthread.so.0)
  if(arg_LOADS_LIBRARIES)
    list(APPEND needed -l:libdl.so.2)
  endif()
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed ${needed}
                        -Wl,--pop-state)
endfunction()

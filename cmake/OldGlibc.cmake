# zarvik_old_glibc(<target> [LOADS_LIBRARIES]): links the target so that it needs no glibc
# symbol version above GLIBC_2.28 although it is built against a newer glibc.
# The references that newer versions would take are redirected to the old
# versions in compat/OldGlibc.cpp; the static C++ runtime's random device
# (arc4random, glibc 2.36), which nothing here uses, is dropped by section
# garbage collection. On glibc before 2.34 the thread functions live in
# libpthread and the loader functions in libdl, so these stay needed even
# though this glibc answers them from libc (libdl only for a target that
# loads libraries, LOADS_LIBRARIES).
#
# Only for builds that link the C++ runtime statically: a sanitizer runtime
# must see the real thread functions.
set(ZARVIK_OLD_GLIBC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../compat/OldGlibc.cpp)
set(ZARVIK_OLD_GLIBC_WRAPPED
  pthread_create pthread_join pthread_detach pthread_once pthread_key_create
  __pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific
  pow hypot dlopen dlsym dlclose dlerror _dl_find_object __libc_start_main)

function(zarvik_old_glibc target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_LIBRARIES" "" "")
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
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

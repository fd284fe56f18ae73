# Whether a file is a Windows x64 plug-in binary: a PE32+ DLL for x86-64
# that exports the two entry points. CMakeLists.txt refuses a
# ZARVIK_WIN64_BINARY that is not one; the tests run this file as a script:
#   cmake -DZARVIK_WIN64_BINARY=FILE -P cmake/Win64Binary.cmake
# The headers are read with objdump (binutils reads PE files on Linux too).

function(zarvik_check_win64_binary file)
  set(what "ZARVIK_WIN64_BINARY (${file})")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${what}: no such file")
  endif()
  find_program(ZARVIK_PE_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump)
  if(NOT ZARVIK_PE_OBJDUMP)
    message(FATAL_ERROR "${what}: objdump is needed to check it (binutils)")
  endif()
  execute_process(COMMAND "${ZARVIK_PE_OBJDUMP}" -p "${file}"
                  OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT headers MATCHES "file format pei-x86-64\n")
    message(FATAL_ERROR "${what} is not a Windows x64 binary; give the Zarvik.ofx of a "
                        "windows-preset build (Contents/Win64)")
  endif()
  if(NOT headers MATCHES "\nMagic[\t ]+020b")
    message(FATAL_ERROR "${what} is not a PE32+ (64-bit) image")
  endif()
  string(REGEX MATCH "\nCharacteristics[^\n]*\n(\t[^\n]*\n)*" characteristics "${headers}")
  if(NOT characteristics MATCHES "\tDLL\n")
    message(FATAL_ERROR "${what} is not a DLL")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[[^\n]*\n)*" table "${headers}")
  foreach(entry OfxGetPlugin OfxGetNumberOfPlugins)
    if(NOT table MATCHES "\\] ${entry}\n")
      message(FATAL_ERROR "${what} does not export ${entry}: it is no OpenFX plug-in")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zarvik_check_win64_binary("${ZARVIK_WIN64_BINARY}")
  message(STATUS "${ZARVIK_WIN64_BINARY}: a Windows x64 plug-in binary")
endif()

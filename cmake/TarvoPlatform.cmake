# The operating-system leaf that every layer builds: posix/ on Linux, win32/ on Windows. Each
# layer compiles its portable sources and the leaf named here, never both leaves; nothing above
# the leaves knows which one it is.
if(WIN32)
  set(TARVO_OS_LEAF win32)
else()
  set(TARVO_OS_LEAF posix)
endif()

if(WIN32)
  # Windows 10's API (WaitOnAddress and the rest), the wide-character calls named explicitly, and
  # no min/max macros or rarely used headers from windows.h.
  add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  # Until every test program builds for Windows, a Windows build is asked by name on the cmake line
  # what to make: stage 1 the foundation services and the connector kit (and the programs' system
  # calls alone); stage 2 every layer, the programs and their package, with the tests that build
  # there so far. docs/windows.md tells the rest.
  option(TARVO_WINDOWS_STAGE1
         "Windows: build only platform/framework and connect, with their tests" OFF)
  option(TARVO_WINDOWS_STAGE2
         "Windows: build every layer, the programs and the package, with the tests built there so far"
         OFF)
  if(TARVO_WINDOWS_STAGE2)
    set(TARVO_WINDOWS_STAGE 2)
  elseif(TARVO_WINDOWS_STAGE1)
    set(TARVO_WINDOWS_STAGE 1)
  else()
    message(FATAL_ERROR "A Windows build is asked what to make, so far: configure with "
                        "-DTARVO_WINDOWS_STAGE2=ON (every layer and the programs) or "
                        "-DTARVO_WINDOWS_STAGE1=ON (platform/framework and connect only); "
                        "docs/windows.md")
  endif()
  # No Google Benchmark or libFuzzer is cross-built, and the man pages would run the programs.
  set(TARVO_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks (not on Windows)" FORCE)
  set(TARVO_MAN_PAGES OFF CACHE BOOL "Make the man pages with help2man (not on Windows)" FORCE)
  set(TARVO_BUILD_FUZZ OFF CACHE BOOL "Build the libFuzzer targets (not on Windows)" FORCE)
else()
  set(TARVO_WINDOWS_STAGE1 OFF)
  set(TARVO_WINDOWS_STAGE2 OFF)
  set(TARVO_WINDOWS_STAGE 0)
endif()

# tarvo_path_for_the_emulator(<var>): an absolute path of this machine as a program of the build
# sees it. A Windows program that Wine runs sees the Linux root as drive Z: ("/work/x" is
# "Z:/work/x"); every other build sees the path as it is.
function(tarvo_path_for_the_emulator var)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND "${${var}}" MATCHES "^/")
    set(${var} "Z:${${var}}" PARENT_SCOPE)
  endif()
endfunction()

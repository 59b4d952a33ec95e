# Cross-builds for Windows x86-64 with Debian's mingw-w64 compilers (the posix-threads flavour, so
# std::thread and std::mutex work) and runs what it builds, tests included, under Wine.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/install-windows-deps.sh installs the compilers and Wine, and cross-builds Xerces-C and
# GoogleTest into the prefix named below (TARVO_MINGW_PREFIX in the environment or on the cmake
# line moves it; the script reads the default from this file).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVO_MINGW_TRIPLE}-windres)

set(TARVO_MINGW_DEFAULT_PREFIX "/opt/tarvo-mingw64")
if(NOT TARVO_MINGW_PREFIX)
  if(DEFINED ENV{TARVO_MINGW_PREFIX} AND NOT "$ENV{TARVO_MINGW_PREFIX}" STREQUAL "")
    set(TARVO_MINGW_PREFIX "$ENV{TARVO_MINGW_PREFIX}")
  else()
    set(TARVO_MINGW_PREFIX "${TARVO_MINGW_DEFAULT_PREFIX}")
  endif()
endif()
set(TARVO_MINGW_PREFIX "${TARVO_MINGW_PREFIX}" CACHE PATH "Cross-built Xerces-C and GoogleTest")

# Headers, libraries and CMake packages come from the mingw sysroot and the prefix only, never from
# the Linux system; programs (code generators, help2man, python) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_TRIPLE} "${TARVO_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, run while configuring, sees the prefix's .pc files and not the Linux system's.
set(ENV{PKG_CONFIG_LIBDIR} "${TARVO_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# libgcc, libstdc++ and winpthread linked in, so a program or DLL needs no DLL of the mingw
# runtime beside it: only the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs run under Wine, in one Wine prefix per build directory that the wrapper makes on its
# first use (see mingw-w64-wine.sh). Tests found by gtest_discover_tests are listed when CTest
# starts, not by running each binary at build time.
set(TARVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix the build's programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-wine.sh;${TARVO_WINEPREFIX}")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# try_compile and try_run projects read this file again in a directory of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVO_MINGW_PREFIX TARVO_WINEPREFIX)

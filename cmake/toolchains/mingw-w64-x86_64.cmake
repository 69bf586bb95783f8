# Cross build for 64-bit Windows with Debian's mingw-w64 compilers, the -posix
# flavour (std::thread and std::mutex on winpthreads), and the tests run under
# Wine. Used by the `mingw` preset; docs/windows.md describes the result.
#
# Debian packages: g++-mingw-w64-x86-64-posix, wine64 (Debian 12 puts no
# wine64 command on the PATH: /usr/lib/wine/wine64 is found and run
# directly), googletest (its sources are built for the target); for the
# codec libraries nasm and dpkg-dev (build-mingw-deps.sh).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTU_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${VANTU_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${VANTU_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${VANTU_MINGW_TRIPLE}-windres REQUIRED)

# Libraries, headers and packages of the target only (the mingw-w64 tree and
# any root given with -DCMAKE_FIND_ROOT_PATH, such as an installed tree of
# this project); programs of the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VANTU_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The codec libraries of the opus and avcodec plug-ins, cross-built from
# Debian's sources by cmake/third-party/build-mingw-deps.sh (./run test runs
# it first): static libopus, libavcodec, libswresample and libavutil, found
# through their pkg-config files only (PKG_CONFIG_LIBDIR replaces the
# build machine's folders, so that no Linux library is taken).
cmake_path(SET vantu_mingw_deps NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../../build/third-party/mingw-deps")
set(VANTU_MINGW_DEPS_DIR "${vantu_mingw_deps}"
    CACHE PATH "The cross-built codec libraries (cmake/third-party/build-mingw-deps.sh)")
set(ENV{PKG_CONFIG_LIBDIR} "${VANTU_MINGW_DEPS_DIR}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
list(APPEND CMAKE_FIND_ROOT_PATH "${VANTU_MINGW_DEPS_DIR}")

# The compiler's runtime goes into each binary: libgcc, libstdc++ and
# winpthreads are linked statically, so the DLLs and programs import only
# system DLLs (KERNEL32.dll, msvcrt.dll). Every module then has its own copy
# of libstdc++; the heap is msvcrt's, shared by all of them, so memory
# allocated in one module may be freed in another.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# GoogleTest built for the target from Debian's sources, and the Wine prefix
# of the tests: added by a hook that runs right after the top-level
# project() call.
set(CMAKE_PROJECT_VantuAudioMediaClient_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-project.cmake")

# Tests and test discovery run the programs under Wine: headless (no
# display), quiet, in a prefix of the build's own, with the folder of the
# DLLs on Wine's PATH so that programs in tests/bin find them.
find_program(VANTU_WINE NAMES wine64 wine HINTS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VANTU_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(VANTU_WINE AND VANTU_WINESERVER)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${CMAKE_BINARY_DIR}/wine-prefix"
    "${CMAKE_BINARY_DIR}/bin" "${VANTU_WINE}" "${VANTU_WINESERVER}")
else()
  message(WARNING "No wine64 and wineserver found: the Windows build cannot run its tests here.")
endif()

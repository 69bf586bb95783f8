# What the Windows cross build adds to the project, included right after the
# top-level project() call (CMAKE_PROJECT_VantuAudioMediaClient_INCLUDE, set
# by the toolchain file): GoogleTest built for the target, and the Wine
# prefix that the tests run in.
if(DEFINED VANTU_BUILD_TESTS AND NOT VANTU_BUILD_TESTS)
  return()
endif()
if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "The Windows build's tests need CMake 3.24 or newer "
                      "(FetchContent's OVERRIDE_FIND_PACKAGE, below)")
endif()

# GoogleTest from Debian's sources (package googletest), static; Debian has
# no mingw build of it. FetchContent with a local SOURCE_DIR downloads
# nothing: it adds the folder as a subdirectory, and OVERRIDE_FIND_PACKAGE
# makes the tests' find_package(GTest) take these targets (GTest::gtest,
# GTest::gtest_main).
set(VANTU_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources to build for the target")
if(NOT EXISTS "${VANTU_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${VANTU_GOOGLETEST_SOURCE_DIR}: "
                      "install the Debian package googletest")
endif()
include(FetchContent)
FetchContent_Declare(GTest SOURCE_DIR "${VANTU_GOOGLETEST_SOURCE_DIR}" OVERRIDE_FIND_PACKAGE)
# The libraries only, nothing of them installed. GoogleTest's own Win32
# threading rather than winpthreads.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(GTest)

# The Wine prefix, made by the build rather than by the first test: making
# it takes seconds, more than a test discovery may take.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/wine-prefix/.booted"
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot.exe
    COMMENT "Making the Wine prefix for the tests"
    VERBATIM)
  add_custom_target(vantu-wine-prefix ALL DEPENDS "${CMAKE_BINARY_DIR}/wine-prefix/.booted")
endif()

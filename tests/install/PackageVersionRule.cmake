# Which requested versions the CMake package of version VERSION meets, as
# find_package(VantuAudioMediaClient <requested>) asks its version file
# VERSION_FILE: the same major.minor and a patch no newer while the major
# version is 0, the same major version and no newer from 1.0 on.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" whole "${VERSION}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
math(EXPR next_patch "${patch} + 1")

# Rows of <requested version> <met?>.
set(rows
  "${major}.${minor}" TRUE
  "${major}.${minor}.${patch}" TRUE
  "${major}.${minor}.${next_patch}" FALSE
  "${major}.${next_minor}" FALSE
  "${next_major}.0" FALSE)
if(minor GREATER 0)
  math(EXPR previous_minor "${minor} - 1")
  if(major EQUAL 0)
    list(APPEND rows "${major}.${previous_minor}" FALSE)
  else()
    list(APPEND rows "${major}.${previous_minor}" TRUE)
  endif()
endif()
if(major GREATER 0)
  math(EXPR previous_major "${major} - 1")
  list(APPEND rows "${previous_major}.${minor}" FALSE)
endif()

set(failures "")
list(LENGTH rows length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rows ${i} requested)
  list(GET rows ${j} expected)
  string(REPLACE "." ";" parts "${requested}")
  list(LENGTH parts PACKAGE_FIND_VERSION_COUNT)
  list(APPEND parts 0 0)
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
  set(PACKAGE_FIND_VERSION_TWEAK 0)
  set(PACKAGE_FIND_VERSION "${requested}")
  set(PACKAGE_FIND_NAME VantuAudioMediaClient)
  unset(PACKAGE_VERSION_COMPATIBLE)
  include("${VERSION_FILE}")
  if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL "${expected}")
    string(APPEND failures
           "\n  ${VERSION} asked for ${requested}: ${PACKAGE_VERSION_COMPATIBLE}, expected ${expected}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The package's version rule:${failures}")
endif()

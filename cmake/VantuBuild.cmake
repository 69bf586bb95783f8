# Warnings, sanitizers and helpers shared by every target of the tree.

# The checks of the lock annotations (Vantu/ThreadAnnotations.h), which only
# clang reads; the second flag adds the lock order that they state.
set(VANTU_CLANG_LOCK_WARNINGS -Wthread-safety -Wthread-safety-beta)

add_library(vantu_warnings INTERFACE)
target_compile_options(vantu_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wundef
  $<$<COMPILE_LANGUAGE:CXX>:-Wextra-semi -Wnon-virtual-dtor -Woverloaded-virtual>
  "$<$<COMPILE_LANG_AND_ID:CXX,Clang,AppleClang>:${VANTU_CLANG_LOCK_WARNINGS}>"
  $<$<BOOL:${VANTU_WERROR}>:-Werror>)

if(VANTU_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTU_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTU_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VANTU_SANITIZER must be empty, 'address' or 'thread'")
endif()

# The SOVERSION of the shared libraries, from the project's version: while
# the major version is 0 each minor version may change the binary interface,
# so the SOVERSION is major.minor (0.1); from 1.0 on it is the major version
# alone (docs/packaging.md).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(VANTU_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
else()
  set(VANTU_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

# vantu_shared_library(<target> <output name>): a shared library named as the
# platform names it. Here libVantu-Bases.so.0.1.0, with the SONAME
# libVantu-Bases.so.0.1 and the link name libVantu-Bases.so as symbolic links
# to it. On Windows Vantu-Bases.dll, under that name alone (a mingw build
# adds no version to a DLL's name), with the version as its image version.
function(vantu_shared_library target output_name)
  add_library(${target} SHARED)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output_name}"
    VERSION "${PROJECT_VERSION}"
    SOVERSION "${VANTU_SOVERSION}")
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  target_link_libraries(${target} PRIVATE vantu_warnings)
endfunction()

# vantu_plugin_module(<target> <output dir> sources...): a plug-in module
# (loaded at run time, never linked) written into <output dir>. A module has
# no SOVERSION: the loader opens the files whose names end in the module
# suffix, so that each module is one file under one name.
function(vantu_plugin_module target output_dir)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    RUNTIME_OUTPUT_DIRECTORY "${output_dir}")
  target_link_libraries(${target} PRIVATE vantu_warnings Vantu::PlatformCommon)
  if(output_dir STREQUAL VANTU_CODEC_OUTPUT_DIR)
    set_property(GLOBAL APPEND PROPERTY VANTU_CODEC_PLUGINS ${target})
  endif()
endfunction()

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

# vantu_shared_library(<target> <output name>): a shared library named as the
# platform names it (libVantu-Bases.so here, Vantu-Bases.dll on Windows).
function(vantu_shared_library target output_name)
  add_library(${target} SHARED)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${output_name}")
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  target_link_libraries(${target} PRIVATE vantu_warnings)
endfunction()

# vantu_plugin_module(<target> <output dir> sources...): a plug-in module
# (loaded at run time, never linked) written into <output dir>.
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

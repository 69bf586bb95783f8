# Installs the build tree into WORK_DIR/prefix and checks the installed tree
# as a distribution and its users meet it: the libraries under their
# versioned names, the codec folder, a codec plug-in built against the
# installed tree (PLUGIN_SOURCE_DIR) and installed into that folder, the
# hosts of HOST_SOURCE_DIR built with the CMake package and the C host built
# with pkg-config, each run.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# capture_step(<variable> command...): runs the command, its output without
# the final line break into <variable>.
function(capture_step variable)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

function(expect actual expected what)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(FATAL_ERROR "${what}: '${actual}', expected '${expected}'")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# Each library: the file of the full version, the SONAME's link to it, and
# the link name to that.
foreach(library Vantu-Bases Vantu-Platform-Common Vantu-Platform-AudioMediaClient)
  set(file "${prefix}/${LIBDIR}/lib${library}.so")
  if(NOT IS_SYMLINK "${file}" OR NOT IS_SYMLINK "${file}.${SOVERSION}"
     OR IS_SYMLINK "${file}.${VERSION}" OR NOT EXISTS "${file}.${VERSION}")
    message(FATAL_ERROR "lib${library}: not installed as .so -> .so.${SOVERSION} -> .so.${VERSION}")
  endif()
  file(READ_SYMLINK "${file}" link)
  expect("${link}" "lib${library}.so.${SOVERSION}" "the link name of ${library}")
  file(READ_SYMLINK "${file}.${SOVERSION}" link)
  expect("${link}" "lib${library}.so.${VERSION}" "the SONAME link of ${library}")
endforeach()

# Codec plug-ins are modules: one file each, its name ending in the module
# suffix, which is all the loader looks at.
file(GLOB versioned_modules "${prefix}/${CODEC_DIR}/*.so.*")
expect("${versioned_modules}" "" "versioned names in the codec folder")

# The plug-in, built and installed as its author does.
run_step(${CMAKE_COMMAND} -S "${PLUGIN_SOURCE_DIR}" -B "${WORK_DIR}/plugin-build" -G "${GENERATOR}"
         -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
         -DCMAKE_BUILD_TYPE=Debug -DVANTU_EXPECTED_VERSION=${VERSION})
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/plugin-build")
run_step(${CMAKE_COMMAND} --install "${WORK_DIR}/plugin-build")
if(NOT EXISTS "${prefix}/${CODEC_DIR}/TestByteCodec.so")
  message(FATAL_ERROR "the plug-in is not in the installed codec folder ${prefix}/${CODEC_DIR}")
endif()

run_step(${CMAKE_COMMAND} -S "${HOST_SOURCE_DIR}" -B "${WORK_DIR}/host-build" -G "${GENERATOR}"
         -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
         -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Debug
         -DVANTU_EXPECTED_VERSION=${VERSION})
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/host-build")
run_step("${WORK_DIR}/host-build/vantu-install-host" "${prefix}")
run_step("${WORK_DIR}/host-build/vantu-install-c-host")

# pkg-config: the version, the codec folder, and the flags that build the C
# host.
find_program(PKG_CONFIG_EXECUTABLE pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
capture_step(pc_version "${PKG_CONFIG_EXECUTABLE}" --modversion vantu-audio-media-client)
expect("${pc_version}" "${VERSION}" "pkg-config version")
capture_step(pc_codec_dir "${PKG_CONFIG_EXECUTABLE}" --variable=codecdir vantu-audio-media-client)
expect("${pc_codec_dir}" "${prefix}/${CODEC_DIR}" "pkg-config codecdir")
capture_step(pc_flags "${PKG_CONFIG_EXECUTABLE}" --cflags --libs vantu-audio-media-client)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run_step("${C_COMPILER}" -std=c99 -Wall -Wextra -Wpedantic -Werror
         "${HOST_SOURCE_DIR}/CHost.c" ${pc_flags} "-Wl,-rpath,${prefix}/${LIBDIR}"
         -o "${WORK_DIR}/vantu-pkg-config-c-host")
run_step("${WORK_DIR}/vantu-pkg-config-c-host")
message(STATUS "installed tree checked; its plug-in and hosts built and ran")

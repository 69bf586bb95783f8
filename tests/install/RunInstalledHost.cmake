# Installs the build tree into WORK_DIR/prefix, then builds and runs the host
# project in HOST_SOURCE_DIR against it.
file(REMOVE_RECURSE "${WORK_DIR}")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
run_step(${CMAKE_COMMAND} -S "${HOST_SOURCE_DIR}" -B "${WORK_DIR}/host-build" -G "${GENERATOR}"
         -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
         -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Debug)
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/host-build")
run_step("${WORK_DIR}/host-build/vantu-install-host" "${WORK_DIR}/prefix")
run_step("${WORK_DIR}/host-build/vantu-install-c-host")
message(STATUS "installed host built and ran")

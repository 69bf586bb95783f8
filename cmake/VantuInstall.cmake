# Installed layout: lib/ with the three libraries and lib/Plugins/Codec,
# include/Vantu with every header a host needs, a CMake package and
# pkg-config files (docs/packaging.md).
include(CMakePackageConfigHelpers)

install(TARGETS VantuBases VantuPlatformCommon VantuAudioMediaClient
  EXPORT VantuAudioMediaClientTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(DIRECTORY
  "${PROJECT_SOURCE_DIR}/include/Vantu"
  "${PROJECT_SOURCE_DIR}/platform/bases/include/Vantu"
  "${PROJECT_SOURCE_DIR}/platform/common/include/Vantu"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_BINARY_DIR}/include/Vantu/AudioMediaClientVersion.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Vantu)

# The codec folder exists even before any plug-in is installed into it.
install(DIRECTORY DESTINATION "${VANTU_INSTALL_CODEC_DIR}")

install(EXPORT VantuAudioMediaClientTargets
  NAMESPACE Vantu::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VantuAudioMediaClient)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/VantuAudioMediaClientConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VantuAudioMediaClient
  PATH_VARS VANTU_INSTALL_CODEC_DIR)
# The package meets a request for a version no newer than its own and, while
# the major version is 0, of the same major.minor (each minor version may
# change the binary interface, as the SOVERSION says); from 1.0 on of the
# same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(vantu_compatibility SameMinorVersion)
else()
  set(vantu_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfigVersion.cmake"
  COMPATIBILITY ${vantu_compatibility})
install(FILES
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfig.cmake"
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VantuAudioMediaClient)

# pkg-config: one file per library, each requiring the libraries below it,
# so that `pkg-config --cflags --libs vantu-audio-media-client` gives what a
# host needs, and vantu-platform-common what a plug-in module needs. The
# paths are those of the prefix installed into (`cmake --install --prefix`
# included): the files are written when they are installed.

# vantu_pc_path(<variable> <install folder>): the folder for a .pc file,
# under ${prefix} unless it is absolute.
function(vantu_pc_path variable folder)
  if(IS_ABSOLUTE "${folder}")
    set(${variable} "${folder}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

# vantu_pkg_config(<file> <library target> <description> <requires>)
function(vantu_pkg_config file target description requires)
  get_target_property(VANTU_PC_LIBRARY ${target} OUTPUT_NAME)
  set(VANTU_PC_DESCRIPTION "${description}")
  set(VANTU_PC_REQUIRES "${requires}")
  vantu_pc_path(VANTU_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  vantu_pc_path(VANTU_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  vantu_pc_path(VANTU_PC_CODECDIR "${VANTU_INSTALL_CODEC_DIR}")
  # Left for the install step, which knows the prefix.
  set(VANTU_PC_PREFIX "@VANTU_PC_PREFIX@")
  set(template "${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc.in")
  set(result "${PROJECT_BINARY_DIR}/pkgconfig/${file}.pc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/vantu.pc.in" "${template}" @ONLY)
  install(CODE "set(VANTU_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"${result}\" @ONLY)")
  install(FILES "${result}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()

vantu_pkg_config(vantu-bases VantuBases
  "Threads, events, locks, Guid and the module folder of the Vantu platform" "")
vantu_pkg_config(vantu-platform-common VantuPlatformCommon
  "Media ids, the watermark, result texts and the plug-in loader of the Vantu platform"
  "vantu-bases = ${PROJECT_VERSION}")
vantu_pkg_config(vantu-audio-media-client VantuAudioMediaClient
  "Audio clients, the session controller and codec decoding of the Vantu platform"
  "vantu-platform-common = ${PROJECT_VERSION}")

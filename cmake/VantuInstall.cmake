# Installed layout: lib/ with the three libraries and lib/Plugins/Codec,
# include/Vantu with every header a host needs, and a CMake package.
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
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfig.cmake"
  "${PROJECT_BINARY_DIR}/VantuAudioMediaClientConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VantuAudioMediaClient)

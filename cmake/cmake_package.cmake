# SPDX-License-Identifier: MIT
# The CMake package that `cmake --install` puts beside the tool, so that other projects can
# find_package(kaldrex) and call kaldrex_extract().
include(CMakePackageConfigHelpers)
# One place on every system and prefix, which find_package searches, as the docs say.
set(KALDREX_PACKAGE_DIR lib/cmake/kaldrex)
install(EXPORT kaldrexTargets NAMESPACE kaldrex:: DESTINATION ${KALDREX_PACKAGE_DIR})
# A project that only runs the tool can use it whatever it builds for.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kaldrexConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/package/kaldrexConfig.cmake cmake/package/kaldrex_extract_run.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kaldrexConfigVersion.cmake
        DESTINATION ${KALDREX_PACKAGE_DIR})

# SPDX-License-Identifier: MIT
# A Linux build for another architecture (the toolchain files include cross-linux-gnu.cmake):
# every program of it runs under qemu, and its Debian package is for the target's
# architecture.
if(NOT KALDREX_QEMU)
    message(FATAL_ERROR "qemu-${KALDREX_QEMU_ARCH} is needed to run the tests (qemu-user)")
endif()
set(KALDREX_QEMU_RUNNER ${CMAKE_CURRENT_BINARY_DIR}/qemu-run)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qemu-run.in ${KALDREX_QEMU_RUNNER}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALDREX_QEMU_RUNNER})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KALDREX_DEBIAN_ARCH})
set(CPACK_KALDREX_CROSS_ROOT ${KALDREX_CROSS_ROOT})
set(KALDREX_CROSS_DEB_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/deb_cross_depends.cmake)

# Build rules call kaldrex by name, as an installed tool is called: this script of that name
# runs the built one under the emulator, for the tests of the README's rules.
set(KALDREX_EMULATED_TOOL ${CMAKE_CURRENT_BINARY_DIR}/emulated/kaldrex)
file(GENERATE OUTPUT ${KALDREX_EMULATED_TOOL}
    CONTENT "#!/bin/sh\nexec '${KALDREX_QEMU_RUNNER}' '$<TARGET_FILE:kaldrex>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

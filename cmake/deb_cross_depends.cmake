# SPDX-License-Identifier: MIT
# Run by cpack before it builds the .deb of a cross build. dpkg-shlibdeps knows the target's
# libraries only as the cross compiler's packages (libc6-arm64-cross, libstdc++6:arm64),
# whose names mean nothing on the target: the dependencies are read from those and written
# with the names of the target's own packages.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(binary "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/kaldrex")
    # dpkg-shlibdeps runs in a package's source tree, which has a debian/control.
    get_filename_component(work "${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps" ABSOLUTE)
    file(WRITE "${work}/debian/control" "")
    execute_process(
        COMMAND dpkg-shlibdeps --ignore-missing-info -O "-l${CPACK_KALDREX_CROSS_ROOT}/lib"
                "${binary}"
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE status OUTPUT_VARIABLE depends ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
        message(FATAL_ERROR "dpkg-shlibdeps on ${binary} failed:\n${errors}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
    string(STRIP "${depends}" depends)
    string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
    string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
    message(STATUS "Depends: ${depends}")
endif()

# SPDX-License-Identifier: MIT
# Run by cpack before it builds a package: without dpkg-shlibdeps (from dpkg-dev) the DEB
# generator writes an empty Depends field and says nothing, and without file it fails
# halfway, so a .deb is refused at once when either is missing.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(dpkg_shlibdeps dpkg-shlibdeps)
    find_program(file_program file)
    if(NOT dpkg_shlibdeps OR NOT file_program)
        message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file: "
                            "apt-get install dpkg-dev file")
    endif()
endif()

# SPDX-License-Identifier: MIT
# Writes the package's machine-readable copyright file from LICENSE, so that the licence
# text is kept in one place.
#
#   cmake -DLICENSE=<LICENSE> -DOUTPUT=<file> -DPACKAGE=<name> "-DCONTACT=<name> <mail>"
#         -P debian_copyright.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable LICENSE OUTPUT PACKAGE CONTACT)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "debian_copyright.cmake needs -D${variable}=...")
    endif()
endforeach()

file(READ "${LICENSE}" licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "${LICENSE} does not begin with the MIT title and a copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
# A field's continuation lines begin with a blank, and an empty line is written " .".
string(REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " body "${body}")

file(WRITE "${OUTPUT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE}
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${body}
")

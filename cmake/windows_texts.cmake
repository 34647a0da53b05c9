# SPDX-License-Identifier: MIT
# The texts of the Windows zip, with CR LF line ends: the Windows manual with the version
# filled in, README.md, CHANGELOG.md and the licence as LICENSE.txt.
#
#   cmake -DSOURCE_DIR=<source tree> -DOUTPUT_DIR=<dir> -DVERSION=<x.y.z>
#         -P windows_texts.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR OUTPUT_DIR VERSION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "windows_texts.cmake needs -D${variable}=...")
    endif()
endforeach()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" banner_version "${VERSION}")
foreach(pair "docs/windows/kaldrex.txt=kaldrex.txt" "README.md=README.md"
             "CHANGELOG.md=CHANGELOG.md" "LICENSE=LICENSE.txt")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ "${SOURCE_DIR}/${from}" text)
    string(REPLACE "@KALDREX_VERSION@" "${VERSION}" text "${text}")
    string(REPLACE "@KALDREX_BANNER_VERSION@" "${banner_version}" text "${text}")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${OUTPUT_DIR}/${to}" "${text}")
endforeach()

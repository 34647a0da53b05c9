# SPDX-License-Identifier: MIT
# Copies a text and fills in the project version where it says @KALDREX_VERSION@ (1.1.0)
# or @KALDREX_BANNER_VERSION@ (1.1, as the banner shows it). Nothing else is touched, so
# the text may hold "@" and "${...}" freely.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file> -DVERSION=<x.y.z> -P stamp_version.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable INPUT OUTPUT VERSION)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "stamp_version.cmake needs -D${variable}=...")
    endif()
endforeach()

string(REGEX MATCH "^[0-9]+\\.[0-9]+" banner_version "${VERSION}")
file(READ "${INPUT}" text)
string(REPLACE "@KALDREX_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@KALDREX_BANNER_VERSION@" "${banner_version}" text "${text}")
file(WRITE "${OUTPUT}" "${text}")

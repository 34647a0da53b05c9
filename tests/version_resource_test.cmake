# SPDX-License-Identifier: MIT
# Checks the version resource of kaldrex.exe without running it: the fixed part's file and
# product version, and the strings Explorer shows, in the UTF-16 the resource holds them in.
#
#   cmake -DEXE=<kaldrex.exe> -DVERSION=<x.y.z> -DLICENSE=<LICENSE> -P version_resource_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable EXE VERSION LICENSE)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "version_resource_test.cmake needs -D${variable}=...")
    endif()
endforeach()

file(READ "${EXE}" binary HEX)

# The hex digits of `text` in UTF-16LE (ASCII only).
function(utf16_hex text result)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${result} "${hex}" PARENT_SCOPE)
endfunction()

# A 16-bit number as the four hex digits of its little-endian bytes.
function(word_hex number result)
    math(EXPR low "${number} % 256" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR high "${number} / 256" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" low "${low}")
    string(REGEX REPLACE "^0x" "" high "${high}")
    string(LENGTH "${low}" length)
    if(length EQUAL 1)
        set(low "0${low}")
    endif()
    string(LENGTH "${high}" length)
    if(length EQUAL 1)
        set(high "0${high}")
    endif()
    set(${result} "${low}${high}" PARENT_SCOPE)
endfunction()

set(failures "")
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "\"${VERSION}\" is no x.y.z version")
endif()
# VS_FIXEDFILEINFO: the signature, the structure version, then file and product version,
# each as major.minor and patch.0 in two 32-bit words of their low half first.
word_hex(${CMAKE_MATCH_1} major)
word_hex(${CMAKE_MATCH_2} minor)
word_hex(${CMAKE_MATCH_3} patch)
set(version_words "${minor}${major}0000${patch}")
string(FIND "${binary}" "bd04effe00000100${version_words}${version_words}" at)
if(at EQUAL -1)
    list(APPEND failures "no fixed version ${VERSION}")
endif()

file(STRINGS "${LICENSE}" copyright REGEX "^Copyright " LIMIT_COUNT 1)
file(STRINGS "${LICENSE}" licence LIMIT_COUNT 1)
foreach(pair "ProductName=KALDREX" "ProductVersion=${VERSION}" "FileVersion=${VERSION}"
             "OriginalFilename=kaldrex.exe" "LegalCopyright=${copyright}; ${licence}")
    string(FIND "${pair}" "=" equals)
    string(SUBSTRING "${pair}" 0 ${equals} key)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${pair}" ${equals} -1 value)
    utf16_hex("${key}" key_hex)
    utf16_hex("${value}" value_hex)
    # The key ends in a NUL and is padded to 32 bits; the value ends in a NUL.
    if(NOT binary MATCHES "${key_hex}0000(0000)?${value_hex}0000")
        list(APPEND failures "no ${key} \"${value}\"")
    endif()
endforeach()
if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "the version resource of ${EXE} is wrong:\n  ${failures}")
endif()

# SPDX-License-Identifier: MIT
# Renders the man page with groff and, when it is there, with man, and fails on any warning.
#
#   cmake -DGROFF=<groff> [-DMAN=<man>] -DPAGE=<kaldrex.1> -P man_page_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable GROFF PAGE)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "man_page_test.cmake needs -D${variable}=...")
    endif()
endforeach()

set(failed FALSE)
function(expect_clean_render)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
    if(NOT status STREQUAL "0" OR NOT warnings STREQUAL "")
        string(REPLACE ";" " " shown "${ARGV}")
        message(SEND_ERROR "${shown} gave status ${status}:\n${warnings}")
        set(failed TRUE PARENT_SCOPE)
    endif()
endfunction()

expect_clean_render("${GROFF}" -mandoc -ww -z "${PAGE}")
if(MAN)
    # man formats the page in full and so reports macro warnings that groff -z lets pass.
    expect_clean_render("${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 MANWIDTH=80
                        "${MAN}" --warnings=w -l "${PAGE}")
endif()
if(failed)
    message(FATAL_ERROR "the man page does not render cleanly")
endif()

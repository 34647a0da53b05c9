# SPDX-License-Identifier: MIT
# Checks that the worked example in README.md shows what the tool really writes: runs
# `kaldrex -v main.asm` in examples/ and compares standard output and standard error, with
# CR LF read as LF, with the first two ```text blocks after the "A worked example" heading.
#
#   cmake -DKALDREX=<binary> [-DRUNNER=<runner>] -DSOURCE_DIR=<source tree> -DWORK=<scratch dir>
#         -P readme_example_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "readme_example_test.cmake needs -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
    COMMAND ${RUNNER} "${KALDREX}" -v main.asm
    WORKING_DIRECTORY "${SOURCE_DIR}/examples"
    OUTPUT_FILE "${WORK}/out"
    ERROR_FILE "${WORK}/err"
    RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "kaldrex -v main.asm exited with ${status}")
endif()

file(READ "${SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "### A worked example" at)
if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no \"A worked example\" section")
endif()
string(SUBSTRING "${readme}" ${at} -1 rest)

set(failed FALSE)
foreach(stream out err)
    string(FIND "${rest}" "```text\n" open)
    if(open EQUAL -1)
        message(FATAL_ERROR "README.md: no ```text block for standard ${stream}")
    endif()
    math(EXPR open "${open} + 8")
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "```" close)
    string(SUBSTRING "${rest}" 0 ${close} shown)
    string(SUBSTRING "${rest}" ${close} -1 rest)

    file(READ "${WORK}/${stream}" actual)
    string(REPLACE "\r\n" "\n" actual "${actual}")
    if(NOT actual STREQUAL shown)
        message(SEND_ERROR "README.md shows for standard ${stream}:\n${shown}\n"
                           "but kaldrex writes:\n${actual}")
        set(failed TRUE)
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "the README's worked example is out of date")
endif()

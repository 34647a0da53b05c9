# SPDX-License-Identifier: MIT
# Runs kaldrex on the shipped examples the way the README does and compares its standard
# output and standard error byte for byte with examples/expected.out and expected.err.
#
#   cmake -DKALDREX=<binary> [-DRUNNER=<runner>] -DEXAMPLES=<examples dir> -DWORK=<scratch dir>
#         -P examples_test.cmake
#
# RUNNER, when given, runs the binary (wine for kaldrex.exe).
#
# The same script checks the built binary under ctest and the packaged one in CI.
foreach(variable KALDREX EXAMPLES WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "examples_test.cmake needs -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# $include paths are relative to the current directory, so the run starts in the examples.
execute_process(
    COMMAND ${RUNNER} "${KALDREX}" -v main.asm driver.c driver.h
    WORKING_DIRECTORY "${EXAMPLES}"
    OUTPUT_FILE "${WORK}/actual.out"
    ERROR_FILE "${WORK}/actual.err"
    RESULT_VARIABLE status)

set(failed FALSE)
if(NOT status STREQUAL "0")
    message(SEND_ERROR "kaldrex exited with ${status}, expected 0")
    set(failed TRUE)
endif()
foreach(stream out err)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E compare_files
                "${EXAMPLES}/expected.${stream}" "${WORK}/actual.${stream}"
        RESULT_VARIABLE differs)
    if(differs)
        file(READ "${WORK}/actual.${stream}" actual)
        message(SEND_ERROR "actual.${stream} differs from expected.${stream}:\n${actual}")
        set(failed TRUE)
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "the examples give other output than expected")
endif()

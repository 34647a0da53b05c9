# SPDX-License-Identifier: MIT
# For the tests that run real builds which call kaldrex (make, ninja, a CMake build tree): a
# build and what it must have done, and what a file it made must hold.

# expect_build_run(<label> <succeeds> <ran> <ran_pattern> <dir> <command>...): runs the build
# command in `dir` and checks that it succeeds (TRUE) or fails, and whether it ran kaldrex,
# which its standard output shows by matching the regular expression `ran_pattern`. `label`
# opens the message of a failure. Leaves all the build wrote in `build_output`.
function(expect_build_run label succeeds ran ran_pattern dir)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(did_succeed FALSE)
    if(status EQUAL 0)
        set(did_succeed TRUE)
    endif()
    set(did_run FALSE)
    if(out MATCHES "${ran_pattern}")
        set(did_run TRUE)
    endif()
    if(NOT did_succeed STREQUAL succeeds OR NOT did_run STREQUAL ran)
        message(FATAL_ERROR "${label}: the build gave ${status} and ran kaldrex: ${did_run}; "
                            "expected success ${succeeds}, run ${ran}:\n${out}${err}")
    endif()
    set(build_output "${out}${err}" PARENT_SCOPE)
endfunction()

# expect_in_file(<label> <path> <text> <present>): checks that the file holds `text` (TRUE)
# or does not.
function(expect_in_file label path text present)
    file(READ "${path}" contents)
    string(FIND "${contents}" "${text}" at)
    set(found TRUE)
    if(at EQUAL -1)
        set(found FALSE)
    endif()
    if(NOT found STREQUAL present)
        get_filename_component(name "${path}" NAME)
        message(FATAL_ERROR "${label}: \"${text}\" in ${name}: ${found}\n${contents}")
    endif()
endfunction()

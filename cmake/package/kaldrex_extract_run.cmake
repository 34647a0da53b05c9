# SPDX-License-Identifier: MIT
# The command that kaldrex_extract() adds: runs kaldrex with KALDREX_DEPFILE set, removes
# the output of a failed run, and makes the paths of the dependency file absolute, since
# CMake reads relative ones from the binary directory while the tool ran in the sources.
#
#   cmake -DKALDREX=<tool> -DOUTPUT=<file> -DDEPFILE=<file> -DWORKING_DIRECTORY=<dir>
#         -P kaldrex_extract_run.cmake -- <words for kaldrex...>
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX OUTPUT DEPFILE WORKING_DIRECTORY)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "kaldrex_extract_run.cmake needs -D${variable}=...")
    endif()
endforeach()

set(words "")
set(past_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
    if(past_separator)
        list(APPEND words "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} STREQUAL "--")
        set(past_separator TRUE)
    endif()
endforeach()

# The tool splits KALDREX_DEPFILE at its first blank (a target may follow): give it the
# dependency file by a path without one.
cmake_path(RELATIVE_PATH DEPFILE BASE_DIRECTORY "${WORKING_DIRECTORY}"
           OUTPUT_VARIABLE relative_depfile)
if(NOT DEPFILE MATCHES " ")
    set(ENV{KALDREX_DEPFILE} "${DEPFILE}")
elseif(NOT relative_depfile MATCHES " ")
    set(ENV{KALDREX_DEPFILE} "${relative_depfile}")
else()
    message(FATAL_ERROR "kaldrex_extract: the path of ${DEPFILE} has blanks both from / and "
                        "from the source directory")
endif()

# Ninja makes the directories of outputs, make does not.
get_filename_component(output_directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_directory}")
file(REMOVE "${DEPFILE}")
execute_process(COMMAND "${KALDREX}" ${words} WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    file(REMOVE "${OUTPUT}" "${DEPFILE}")
    message(FATAL_ERROR "kaldrex exited with ${status}; ${OUTPUT} was removed")
endif()

# make's escapes for a directory that is put in front of escaped relative paths.
function(escape_for_make path result)
    set(escaped "")
    set(backslashes "")
    string(LENGTH "${path}" length)
    if(length GREATER 0)
        math(EXPR last "${length} - 1")
        foreach(index RANGE ${last})
            string(SUBSTRING "${path}" ${index} 1 character)
            if(character MATCHES "^[ \t#]$")
                string(APPEND escaped "${backslashes}\\")
            elseif(character STREQUAL "$")
                string(APPEND escaped "$")
            endif()
            string(APPEND escaped "${character}")
            if(character STREQUAL "\\")
                string(APPEND backslashes "\\")
            else()
                set(backslashes "")
            endif()
        endforeach()
    endif()
    set(${result} "${escaped}" PARENT_SCOPE)
endfunction()

# The file is "<target>: <prerequisites>" and then "<prerequisite>:" for each, one a line:
# the empty rules give every prerequisite alone, escaped, and the first line is rebuilt
# from them.
file(READ "${DEPFILE}" rest)
string(FIND "${rest}" "\n" end)
string(SUBSTRING "${rest}" 0 ${end} first_line)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" ${end} -1 rest)
string(FIND "${first_line}" ": " colon)
if(colon EQUAL -1)
    string(LENGTH "${first_line}" colon)
    math(EXPR colon "${colon} - 1")
endif()
string(SUBSTRING "${first_line}" 0 ${colon} target)
escape_for_make("${WORKING_DIRECTORY}/" prefix)
set(rule "${target}:")
set(empty_rules "")
while(NOT rest STREQUAL "")
    string(FIND "${rest}" ":\n" end)
    string(SUBSTRING "${rest}" 0 ${end} path)
    math(EXPR end "${end} + 2")
    string(SUBSTRING "${rest}" ${end} -1 rest)
    if(NOT path MATCHES "^(/|[A-Za-z]:)")
        set(path "${prefix}${path}")
    endif()
    string(APPEND rule " ${path}")
    string(APPEND empty_rules "${path}:\n")
endwhile()
file(WRITE "${DEPFILE}" "${rule}\n${empty_rules}")

# SPDX-License-Identifier: MIT
# The command that kaldrex_extract() adds: runs kaldrex with KALDREX_DEPFILE and
# KALDREX_QUIET set (and KALDREX_WARNINGS and KALDREX_STRICT when asked for), removes the
# output of a failed run, and makes the paths of the dependency file absolute, since CMake
# reads relative ones from the binary directory while the tool ran in the sources.
#
#   cmake -DKALDREX=<tool> -DOUTPUT=<file> -DDEPFILE=<file> -DDEPFILE_TARGET=<name>
#         -DWORKING_DIRECTORY=<dir> -DWARNINGS=<ON|OFF> -DSTRICT=<ON|OFF>
#         -DFORGET_DEPENDS_IN=<dir or nothing> [-DHTML=<page>] [-DJSON=<document>]
#         -P kaldrex_extract_run.cmake -- <words...>
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX OUTPUT DEPFILE DEPFILE_TARGET WORKING_DIRECTORY WARNINGS STRICT
                 FORGET_DEPENDS_IN)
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

# The target given apart, so that the dependency file's name may hold blanks.
set(ENV{KALDREX_DEPFILE} "${DEPFILE}")
set(ENV{KALDREX_DEPFILE_TARGET} "${DEPFILE_TARGET}")

# The page and the document, when asked for: the tool puts each in place whole, and leaves
# the old ones as they were when the run fails.
foreach(kind IN ITEMS HTML JSON)
    if(DEFINED ${kind})
        set(ENV{KALDREX_${kind}} "${${kind}}")
        get_filename_component(side_directory "${${kind}}" DIRECTORY)
        file(MAKE_DIRECTORY "${side_directory}")
    else()
        unset(ENV{KALDREX_${kind}})
    endif()
endforeach()

# A build that succeeds is silent: no banner, while failures, warnings and the lines of -v
# still come. Warnings name absolute paths, which an editor opens from the top of the source
# tree and from the build directory alike; a switch the call leaves off follows the build's
# environment.
set(ENV{KALDREX_QUIET} 1)
set(ENV{KALDREX_WARNING_DIRECTORY} "${WORKING_DIRECTORY}")
if(WARNINGS)
    set(ENV{KALDREX_WARNINGS} 1)
endif()
if(STRICT)
    set(ENV{KALDREX_STRICT} 1)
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

# The Makefile generators merge each run's dependency file into the list they keep for the
# target that builds the output, and never drop a file from it: an include deleted would
# stay a prerequisite with an empty rule, which make takes as changed at every build. Their
# list is forgotten, so that the next build reads it from the dependency files afresh.
if(NOT FORGET_DEPENDS_IN STREQUAL "")
    file(GLOB lists LIST_DIRECTORIES false "${FORGET_DEPENDS_IN}/*.dir/compiler_depend.internal")
    foreach(list IN LISTS lists)
        file(READ "${list}" listed)
        string(FIND "${listed}" "\n${OUTPUT}\n" at)
        if(NOT at EQUAL -1)
            file(REMOVE "${list}")
        endif()
    endforeach()
endif()

# The tool's escapes, for the directory that is put in front of the relative paths it
# wrote: a backslash before a blank, '#' and ':', "$$" for '$'. A directory that make or
# ninja could not be given in the same way stops the build with the reason.
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31
       127 control_characters)
function(escape_for_dependency_file path result)
    if(path MATCHES "[${control_characters}*?\"'&^<>;|`=%[]|\\\\([ #:$]|$)")
        message(FATAL_ERROR "kaldrex_extract: make and ninja cannot read \"${path}\" in a "
                            "dependency file; move the sources to a directory without "
                            "control characters, * ? \" ' & ^ < > ; | ` = % [ or a backslash "
                            "before a blank, # : $ or at the end")
    endif()
    string(REPLACE "$" "$$" escaped "${path}")
    string(REGEX REPLACE "([ #:])" "\\\\\\1" escaped "${escaped}")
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
escape_for_dependency_file("${WORKING_DIRECTORY}/" prefix)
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
    string(REGEX REPLACE "^[A-Za-z]\\\\?:" "" rest_of_path "${path}")
    if(NOT FORGET_DEPENDS_IN STREQUAL "" AND rest_of_path MATCHES "\\\\[#:]")
        file(REMOVE "${OUTPUT}" "${DEPFILE}")
        message(FATAL_ERROR "kaldrex_extract: the run read ${path}, whose \"#\" or \":\" "
                            "the Makefile generators cannot carry into their dependency "
                            "lists; ${OUTPUT} was removed. Move the file, or use Ninja")
    endif()
    string(APPEND rule " ${path}")
    string(APPEND empty_rules "${path}:\n")
endwhile()
file(WRITE "${DEPFILE}" "${rule}\n${empty_rules}")

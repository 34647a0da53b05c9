# SPDX-License-Identifier: MIT
# Runs the README's split of a large tree's inputs over several jobs on a generated tree, and
# checks that the joined parts equal one run over the whole list byte for byte and that the
# counters the README adds up are that run's summary.
#
#   cmake -DKALDREX=<binary> -DBASH=<bash> -DSOURCE_DIR=<source tree> -DWORK=<scratch dir>
#         -P split_inputs_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX BASH SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "split_inputs_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake")
readme_block("### Splitting a large tree over jobs or machines" sh split)

get_filename_component(tool_dir "${KALDREX}" DIRECTORY)
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")

# A tree of 4 directories of 12 sources each: groups of both styles and ends, stamps, CR LF
# files, includes across directories (some of files that are themselves inputs, some
# missing), so that slices share included files.
file(REMOVE_RECURSE "${WORK}")
foreach(dir RANGE 3)
    foreach(file RANGE 11)
        math(EXPR next_dir "(${dir} + 1) % 4")
        math(EXPR next_file "(${file} * 7 + 3) % 12")
        math(EXPR kind "(${dir} * 12 + ${file}) % 4")
        set(include "$include d${next_dir}/f${next_file}.asm\n")
        if(file GREATER 9)
            set(include "$include d${dir}/gone${file}.asm\n")  # missing
        elseif(file GREATER 7)
            set(include "")
        endif()
        if(kind EQUAL 3)
            set(name "d${dir}/f${file}.c")
            set(text "/***DT Part ${dir}.${file}\n * tp=@ line\n */\n${include}/***DT+ end\nx tp = @, y\n/*end*/\n")
        else()
            set(name "d${dir}/f${file}.asm")
            set(text ";***DT Part ${dir}.${file}\n; tp=@ here\ncode\n${include};***DT+ more\n; tp=@@ kept\n;end\n")
        endif()
        if(kind EQUAL 1)
            string(REPLACE "\n" "\r\n" text "${text}")
        endif()
        file(WRITE "${WORK}/tree/${name}" "${text}")
    endforeach()
endforeach()

execute_process(COMMAND "${BASH}" -euo pipefail -c "${split}" WORKING_DIRECTORY "${WORK}/tree"
                RESULT_VARIABLE status OUTPUT_VARIABLE sums ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README's split gave ${status}:\n${sums}${err}")
endif()
file(GLOB slices "${WORK}/tree/slice.*")
list(LENGTH slices slice_count)
if(NOT slice_count EQUAL 4)
    message(FATAL_ERROR "the README's split made ${slice_count} slices, not 4")
endif()

# One run over the whole list.
file(STRINGS "${WORK}/tree/inputs.txt" inputs)
execute_process(COMMAND "${KALDREX}" -v -o../one.txt ${inputs} WORKING_DIRECTORY "${WORK}/tree"
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "one run gave ${status}:\n${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/one.txt"
                        "${WORK}/tree/groups.txt" RESULT_VARIABLE differs)
if(differs)
    message(FATAL_ERROR "the joined parts differ from one run over the whole list")
endif()
string(REPLACE "\r\n" "\n" err "${err}")
string(REGEX MATCH "[0-9]+ files opened successfully\n.*$" summary "${err}")
if(NOT sums STREQUAL summary OR summary STREQUAL "")
    message(FATAL_ERROR "the parts' counters add up to\n${sums}but one run's are\n${summary}")
endif()

# SPDX-License-Identifier: MIT
# The tool's warnings as editors and build logs read them: vim's quickfix list, VS Code's $gcc
# problem matcher and, in the msvc form, MSBuild's canonical messages each find every
# warning, with its file and line and a text without a carriage return, and none of the
# other messages; the github form is a workflow command, one a line. With
# KALDREX_WARNING_DIRECTORY the names open from another directory too. The README's vim
# command fills the quickfix list as it says.
#
#   cmake -DKALDREX=<tool> -DVIM=<vim> -DNODE=<node> -DSOURCE_DIR=<source tree>
#         -DWORK=<scratch dir> -P warning_consumers_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX VIM NODE SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "warning_consumers_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/warning_consumers.cmake")

set(top "${WORK}/top dir")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${top}/drivers" "${WORK}/elsewhere")
file(WRITE "${top}/main.asm" ";***DT Board\n; tp=@ clock\n$include drivers/uart.c\n$include gone.inc\n")
file(WRITE "${top}/drivers/uart.c" "/***DT+ Uart\n * tp=@ x tp=@ y\n")

# Runs the tool in `top` with the variables given, its messages to `log`.
function(run_with log)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env KALDREX_WARNINGS=1 ${ARGN}
                            "${KALDREX}" -v -ogroups.txt main.asm drivers/uart.c
                    WORKING_DIRECTORY "${top}" RESULT_VARIABLE status ERROR_FILE "${log}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "kaldrex with warnings on exited with ${status}")
    endif()
endfunction()

# Where the tool warns: the include that only ends the group above, the missing one, then
# in the next input the second tp=@ and the group left open.
set(expected "${top}/main.asm|3|1" "${top}/main.asm|4|1" "${top}/drivers/uart.c|2|1"
             "${top}/drivers/uart.c|1|1")

run_with("${WORK}/gnu.log")
expect_consumers_read("the gnu form" "${WORK}/gnu.log" "${top}" "vim;gcc" ${expected})
# From elsewhere the relative names open nothing, which is what the directory is for.
string(REPLACE "${top}/" "${WORK}/elsewhere/" elsewhere "${expected}")
string(REGEX REPLACE "\\|1(;|$)" "|0\\1" elsewhere "${elsewhere}")
expect_consumers_read("the gnu form, elsewhere" "${WORK}/gnu.log" "${WORK}/elsewhere" "vim;gcc"
                      ${elsewhere})

run_with("${WORK}/directory.log" "KALDREX_WARNING_DIRECTORY=${top}")
expect_consumers_read("with a warning directory" "${WORK}/directory.log" "${WORK}/elsewhere"
                      "vim;gcc" ${expected})

run_with("${WORK}/msvc.log" KALDREX_WARNING_FORMAT=msvc "KALDREX_WARNING_DIRECTORY=${top}")
expect_consumers_read("the msvc form" "${WORK}/msvc.log" "${WORK}/elsewhere" "msbuild;vim"
                      ${expected})
# MSBuild does not take the gnu form for its own, nor the $gcc matcher the msvc form.
expect_consumers_read("the gnu form, as MSBuild reads it" "${WORK}/gnu.log" "${top}" msbuild)
expect_consumers_read("the msvc form, as $gcc reads it" "${WORK}/msvc.log" "${top}" gcc)

run_with("${WORK}/github.log" KALDREX_WARNING_FORMAT=github "KALDREX_WARNING_DIRECTORY=${top}")
file(STRINGS "${WORK}/github.log" lines REGEX "^::")
set(commands "")
foreach(line IN LISTS lines)
    if(line MATCHES "^::warning file=([^,]*),line=([0-9]+)::([^\r]*)$")
        list(APPEND commands "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|1")
    else()
        list(APPEND commands "not a workflow command: ${line}")
    endif()
endforeach()
if(NOT commands STREQUAL expected)
    message(FATAL_ERROR "the github form gave\n${commands}\nexpected\n${expected}")
endif()

# The README's way to fill vim's quickfix list, with the tool called by name.
file(READ "${SOURCE_DIR}/README.md" readme)
if(NOT readme MATCHES "`:(cexpr system\\(\"[^`]*\"\\))`")
    message(FATAL_ERROR "README.md shows no :cexpr command")
endif()
set(cexpr "${CMAKE_MATCH_1}")
get_filename_component(tool_dir "${KALDREX}" DIRECTORY)
file(REMOVE "${WORK}/readme.vim")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "PATH=${tool_dir}:$ENV{PATH}" "KALDREX_LIST=${WORK}/readme.vim"
            "${VIM}" -es -N -u NONE -i NONE -c "${cexpr}"
            -c "call writefile(map(filter(getqflist(), 'v:val.valid'), 'bufname(v:val.bufnr) . \"|\" . v:val.lnum . \"|\" . filereadable(bufname(v:val.bufnr))'), $KALDREX_LIST)"
            -c "qa!"
    WORKING_DIRECTORY "${top}" INPUT_FILE /dev/null RESULT_VARIABLE status)
file(STRINGS "${WORK}/readme.vim" entries)
if(NOT status EQUAL 0 OR NOT entries STREQUAL "main.asm|3|1;main.asm|4|1")
    message(FATAL_ERROR "the README's :${cexpr} gave ${status} and the entries ${entries}")
endif()

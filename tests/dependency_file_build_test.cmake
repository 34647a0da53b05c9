# SPDX-License-Identifier: MIT
# The dependency file as GNU make and ninja read it, each build run for real: names with
# blanks, '#', '$', ':', parentheses and non-ASCII bytes are read back as the files they name
# (a build after a build does nothing, an edit to any of them rebuilds); an $include target
# that is missing makes every build run the tool until it comes, and its coming rebuilds; a
# dependency file and a target with blanks, given apart; a name neither can be given fails
# the build, every time, instead of leaving rules that break it.
#
#   cmake -DKALDREX=<binary> -DMAKE=<make> -DNINJA=<ninja> -DWORK=<scratch dir>
#         -P dependency_file_build_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX MAKE NINJA WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "dependency_file_build_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/build_runs.cmake")

get_filename_component(tool_dir "${KALDREX}" DIRECTORY)
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")

# A file whose name holds what both readers need escaped, and some they take as it is.
set(odd "odd#$:(1)~!@,+{}é.asm")

# Runs the build tool in `dir`: it succeeds (TRUE) or fails, and it ran kaldrex or not; both
# show its command line, quoted or not, when they run it.
function(expect_build step succeeds ran)
    expect_build_run("${tool}, ${step}" ${succeeds} ${ran} "kaldrex .?-o" "${dir}" "${program}")
    set(build_output "${build_output}" PARENT_SCOPE)
endfunction()

function(expect_groups step expected)
    set(groups "")
    if(EXISTS "${dir}/my groups.txt")
        file(READ "${dir}/my groups.txt" groups)
        string(REPLACE "\r\n" "\n" groups "${groups}")
        string(REGEX MATCHALL ";\\*\\*\\*DT [a-z]+" groups "${groups}")
    endif()
    if(NOT groups STREQUAL expected)
        message(FATAL_ERROR "${tool}, ${step}: the groups are \"${groups}\", not \"${expected}\"")
    endif()
endfunction()

# After a pause, so that the new time is surely later than the output's.
function(write_later path text)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
    file(WRITE "${path}" "${text}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
foreach(tool make ninja)
    set(dir "${WORK}/${tool}/a directory")
    file(MAKE_DIRECTORY "${dir}")
    file(WRITE "${dir}/main.asm" "$include later.asm\n$include ${odd}\n;***DT main\n")
    file(WRITE "${dir}/${odd}" ";***DT odd\n")
    file(WRITE "${dir}/two words.asm" ";***DT two\n")
    if(tool STREQUAL "make")
        set(program "${MAKE}")
        file(WRITE "${dir}/Makefile" [=[
.DELETE_ON_ERROR:

my\ groups.txt:
	KALDREX_DEPFILE='my groups.d' KALDREX_DEPFILE_TARGET='my groups.txt' kaldrex '-omy groups.txt' main.asm 'two words.asm'

-include my\ groups.d
]=])
    else()
        set(program "${NINJA}")
        # ninja quotes $out for the shell; the depfile binding it reads unquoted.
        file(WRITE "${dir}/build.ninja" [=[
rule kaldrex
  command = KALDREX_DEPFILE=$out.d KALDREX_DEPFILE_TARGET=$out kaldrex -o$out $in || { rm -f $out; exit 1; }
  depfile = $out.d
  deps = gcc

build my$ groups.txt: kaldrex main.asm two$ words.asm
]=])
    endif()

    expect_build("the first build" TRUE TRUE)
    expect_groups("the first build" ";***DT odd;;***DT main;;***DT two")
    # Missing, later.asm is out of date: every build runs the tool until it comes.
    expect_build("later.asm still missing" TRUE TRUE)
    write_later("${dir}/later.asm" ";***DT later\n")
    expect_build("later.asm has come" TRUE TRUE)
    expect_groups("later.asm has come" ";***DT later;;***DT odd;;***DT main;;***DT two")
    expect_build("nothing changed" TRUE FALSE)

    write_later("${dir}/${odd}" ";***DT edited\n")
    expect_build("the oddly named file changed" TRUE TRUE)
    expect_groups("the oddly named file changed" ";***DT later;;***DT edited;;***DT main;;***DT two")
    expect_build("nothing changed since" TRUE FALSE)
    write_later("${dir}/two words.asm" ";***DT again\n")
    expect_build("the input with a blank changed" TRUE TRUE)
    expect_build("nothing changed since that" TRUE FALSE)

    write_later("${dir}/main.asm" "$include later.asm\n;***DT main\n")
    file(REMOVE "${dir}/${odd}")
    expect_build("the odd include and its file deleted" TRUE TRUE)
    expect_groups("the odd include and its file deleted" ";***DT later;;***DT main;;***DT again")

    # A name neither reader can be given: the run fails, the build fails and has no output,
    # and so does the next build.
    write_later("${dir}/main.asm" "$include a;b.asm\n;***DT main\n")
    foreach(attempt "a name neither can read" "the build after it")
        expect_build("${attempt}" FALSE TRUE)
        if(NOT build_output MATCHES "Dependency file my groups[.a-z]* cannot name a;b.asm")
            message(FATAL_ERROR "${tool}, ${attempt}: no message about a;b.asm:\n${build_output}")
        endif()
        expect_groups("${attempt}" "")
    endforeach()
endforeach()

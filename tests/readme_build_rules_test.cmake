# SPDX-License-Identifier: MIT
# Runs the README's Makefile rule and its ninja rule, each on a copy of the examples: each
# builds quietly, then does nothing, rebuilds when an included file changes, keeps working
# and then does nothing when an include is deleted, and leaves no output when a run fails.
#
#   cmake -DKALDREX=<binary> -DMAKE=<make> -DNINJA=<ninja> -DSOURCE_DIR=<source tree>
#         -DWORK=<scratch dir> -P readme_build_rules_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable KALDREX MAKE NINJA SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "readme_build_rules_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/build_runs.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake")

# The rules call kaldrex by name, as an installed tool is called.
get_filename_component(tool_dir "${KALDREX}" DIRECTORY)
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")

# Runs the build tool and checks that it succeeds (TRUE) or fails, and whether it ran
# kaldrex; both show its command line when they run it.
function(expect_build step succeeds ran)
    expect_build_run("${language}, ${step}" ${succeeds} ${ran} "kaldrex -o" "${dir}" "${program}")
    # The rules run the tool quietly: a build that succeeds shows no banner.
    if(build_output MATCHES "KALDREX [0-9]+\\.[0-9]+ - ")
        message(FATAL_ERROR "${language}, ${step}: the build shows the banner:\n${build_output}")
    endif()
endfunction()

function(expect_in_output step text present)
    expect_in_file("${language}, ${step}" "${dir}/groups.txt" "${text}" ${present})
endfunction()

foreach(language make ninja)
    set(dir "${WORK}/${language}")
    copy_example_sources("${dir}")
    readme_block("## Calling it from make and CMake" ${language} rule)
    if(language STREQUAL "make")
        set(program "${MAKE}")
        file(WRITE "${dir}/Makefile" "${rule}")
        set(depfile "${dir}/groups.d")
    else()
        set(program "${NINJA}")
        file(WRITE "${dir}/build.ninja" "${rule}")
        set(depfile "${dir}/groups.txt.d")
    endif()

    expect_build("the first build" TRUE TRUE)
    expect_example_output("${language}, the first build" "${dir}/groups.txt")
    expect_build("a build with nothing changed" TRUE FALSE)

    edit_file("${dir}/util.asm" "zeroes the work area" "clears the work area")
    expect_build("an included file changed" TRUE TRUE)
    expect_in_output("an included file changed" "clears the work area" TRUE)

    edit_file("${dir}/main.asm" "$include util.asm\n" "")
    file(REMOVE "${dir}/util.asm")
    expect_build("the include and its file deleted" TRUE TRUE)
    expect_in_output("the include and its file deleted" "Helper routines" FALSE)
    expect_build("nothing changed after the deletion" TRUE FALSE)

    # A dependency file that cannot be written fails the run after the output is complete.
    file(REMOVE "${dir}/groups.txt" "${depfile}")
    file(CREATE_LINK "no/such/directory/groups.d" "${depfile}" SYMBOLIC)
    expect_build("a failed run" FALSE TRUE)
    if(EXISTS "${dir}/groups.txt")
        message(FATAL_ERROR "${language}: a failed run left groups.txt behind")
    endif()
endforeach()

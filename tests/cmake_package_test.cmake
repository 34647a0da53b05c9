# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix and builds the README's CMake example
# against that package with the Ninja and the Makefile generator, in source and build
# directories whose names hold blanks, "$", non-ASCII letters and, where the generator takes
# them, "#" and ":": it builds, then does nothing, and after an included file is edited,
# deleted with its include, brought back, or a new one added, it runs once and then does
# nothing again; a failed run leaves no output. Names a generator cannot carry stop the
# configuration with the reason. A project's warnings, on by default, name files that vim
# and the $gcc matcher open from the top of the source tree and from the build tree; the
# WARNINGS and STRICT words and cache variables, and the build's environment, set the
# switches. Then the README's cross-compiling example, configured with a bare-metal
# toolchain file that lets find_package() look only in the target's root, finds the tool
# on the host.
#
#   cmake -DBUILD_DIR=<kaldrex build tree> -DNINJA=<ninja> -DVIM=<vim> -DNODE=<node>
#         -DSOURCE_DIR=<source tree> -DWORK=<scratch dir> [-DRUNNER=<emulator>]
#         -P cmake_package_test.cmake
#
# RUNNER, when given, runs the tool of a build for another machine.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR NINJA VIM NODE SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "cmake_package_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/build_runs.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/warning_consumers.cmake")

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
if(RUNNER)
    # The installed tool cannot start here by itself: a script in its place runs it under
    # the emulator, and the package's commands call it as they would on its own machine.
    set(tool "${WORK}/prefix/bin/kaldrex")
    file(RENAME "${tool}" "${tool}.emulated")
    string(JOIN " " runner ${RUNNER})
    file(WRITE "${tool}" "#!/bin/sh\nexec ${runner} '${tool}.emulated' \"$@\"\n")
    file(CHMOD "${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
readme_block("## Calling it from make and CMake" cmake project)
readme_block("### In a cross-compiling project" cmake cross_project)

# The usual bare-metal settings: nothing of the host is found but programs. The host's C
# compiler stands in for the target's, which CI does not have; it only has to pass
# CMake's check.
set(toolchain "${WORK}/tool chain/bare-metal.cmake")
file(WRITE "${toolchain}" [=[
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER cc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH "${CMAKE_CURRENT_LIST_DIR}/sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
]=])

# Builds `build` and checks that it succeeds (TRUE) or fails, and whether it ran
# the tool, which says so in the custom command's comment.
function(expect_build step build succeeds ran)
    expect_build_run("${generator}, ${step}" ${succeeds} ${ran} "Gathering DT groups into "
                     "${build}" "${CMAKE_COMMAND}" --build "${build}")
    # The package runs the tool quietly: no banner in any build.
    if(build_output MATCHES "KALDREX [0-9]+\\.[0-9]+ - ")
        message(FATAL_ERROR "${generator}, ${step}: the build shows the banner:\n${build_output}")
    endif()
    set(build_output "${build_output}" PARENT_SCOPE)
endfunction()

function(expect_in_output step output text present)
    expect_in_file("${generator}, ${step}" "${output}" "${text}" ${present})
endfunction()

# Configures `source` into `build` with `generator`, against the scratch prefix, with the
# further arguments given.
function(configure source build)
    set(make_program "")
    if(generator STREQUAL "Ninja")
        set(make_program "-DCMAKE_MAKE_PROGRAM=${NINJA}")
    endif()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}"
                "-DCMAKE_PREFIX_PATH=${WORK}/prefix" ${make_program} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${generator}: configuring ${source} failed:\n${out}${err}")
    endif()
endfunction()

# Checks that configuring `source` into `build` fails with a message that matches `reason`.
function(expect_refused label source build reason)
    set(make_program "")
    if(generator STREQUAL "Ninja")
        set(make_program "-DCMAKE_MAKE_PROGRAM=${NINJA}")
    endif()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}"
                "-DCMAKE_PREFIX_PATH=${WORK}/prefix" ${make_program}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " said "${err}")
    if(status EQUAL 0 OR NOT said MATCHES "${reason}")
        message(FATAL_ERROR "${generator}, ${label}: configuring gave ${status}, expected a "
                            "failure that says \"${reason}\":\n${out}${err}")
    endif()
endfunction()

foreach(generator Ninja "Unix Makefiles")
    string(MAKE_C_IDENTIFIER "${generator}" name)
    # Blanks reach the escapes; "$" is make's and ninja's variable sign. CMake takes no "#" in
    # an output, and its Makefile generators no "#" or ":" in a dependency list.
    if(generator STREQUAL "Ninja")
        set(source "${WORK}/${name}/source $dir #1: über")
        set(build "${WORK}/${name}/build $dir: über")
    else()
        set(source "${WORK}/${name}/source $dir über")
        set(build "${WORK}/${name}/build $dir über")
    endif()
    set(output "${build}/groups.txt")
    copy_example_sources("${source}")
    file(WRITE "${source}/CMakeLists.txt" "${project}")
    configure("${source}" "${build}")

    expect_build("the first build" "${build}" TRUE TRUE)
    expect_example_output("${generator}, the first build" "${output}")
    expect_build("a build with nothing changed" "${build}" TRUE FALSE)

    edit_file("${source}/util.asm" "zeroes the work area" "clears the work area")
    expect_build("an included file changed" "${build}" TRUE TRUE)
    expect_in_output("an included file changed" "${output}" "clears the work area" TRUE)
    expect_build("nothing changed after the edit" "${build}" TRUE FALSE)

    file(READ "${source}/util.asm" util)
    edit_file("${source}/main.asm" "$include util.asm\n" "")
    file(REMOVE "${source}/util.asm")
    expect_build("the include and its file deleted" "${build}" TRUE TRUE)
    expect_in_output("the include and its file deleted" "${output}" "Helper routines" FALSE)
    expect_build("nothing changed after the deletion" "${build}" TRUE FALSE)
    expect_build("nothing changed after the deletion, again" "${build}" TRUE FALSE)

    edit_file("${source}/main.asm" "        jmp     start\n" "$include util.asm\n        jmp     start\n")
    file(WRITE "${source}/util.asm" "${util}")
    expect_build("the include and its file back" "${build}" TRUE TRUE)
    expect_in_output("the include and its file back" "${output}" "Helper routines" TRUE)
    expect_build("nothing changed after the return" "${build}" TRUE FALSE)

    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
    file(APPEND "${source}/main.asm" "\n$include neu-über.inc\n")
    file(WRITE "${source}/neu-über.inc" ";***DT New one\n;added later\n")
    expect_build("a new include" "${build}" TRUE TRUE)
    expect_in_output("a new include" "${output}" "added later" TRUE)
    expect_build("nothing changed after the new include" "${build}" TRUE FALSE)
    edit_file("${source}/neu-über.inc" "added later" "edited later")
    expect_build("the new include edited" "${build}" TRUE TRUE)
    expect_in_output("the new include edited" "${output}" "edited later" TRUE)

    # An option the tool refuses fails the run: the output of the last good one goes too.
    edit_file("${source}/CMakeLists.txt" "OPTIONS -v" "OPTIONS -x")
    expect_build("a failed run" "${build}" FALSE TRUE)
    if(EXISTS "${output}")
        message(FATAL_ERROR "${generator}: a failed run left groups.txt behind")
    endif()

    # Names the generator cannot carry stop the configuration with the reason.
    set(plain "${WORK}/${name}/plain")
    copy_example_sources("${plain}")
    file(WRITE "${plain}/CMakeLists.txt" "${project}")
    expect_refused("a build directory with #" "${plain}" "${WORK}/${name}/build #1"
                   "holds \"#\", which CMake refuses in the output")
    if(generator STREQUAL "Unix Makefiles")
        set(signs "#" ":")
        set(sign_names hash colon)
        foreach(sign sign_name IN ZIP_LISTS signs sign_names)
            set(odd "${WORK}/${name}/source ${sign}1")
            copy_example_sources("${odd}")
            file(WRITE "${odd}/CMakeLists.txt" "${project}")
            expect_refused("a source directory with ${sign}" "${odd}"
                           "${WORK}/${name}/build ${sign_name}"
                           "holds \"${sign}\", which the Unix Makefiles generator writes")
            expect_refused("a build directory with ${sign}" "${plain}"
                           "${WORK}/${name}/build ${sign}2" "holds \"${sign}\", which")
        endforeach()
    endif()

    # From a subdirectory, with an absolute source path and an output in a directory of its
    # own that nothing has made yet.
    set(source "${WORK}/${name}/nested")
    set(build "${WORK}/${name}/nested-build")
    set(output "${build}/docs/groups/groups.txt")
    copy_example_sources("${source}/docs")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(nested NONE)
find_package(kaldrex REQUIRED)
add_subdirectory(docs)
")
    file(WRITE "${source}/docs/CMakeLists.txt" [=[
kaldrex_extract(OUTPUT groups/groups.txt SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.asm
                HTML pages/groups.html JSON groups/groups.json)
add_custom_target(groups ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/groups/groups.txt)
]=])
    configure("${source}" "${build}")
    expect_build("a nested project's first build" "${build}" TRUE TRUE)
    expect_in_output("a nested project's first build" "${output}" "tp=@main.asm,5" TRUE)
    # The page and the document of the same run, beside it.
    expect_in_output("a nested project's page" "${build}/docs/pages/groups.html"
                     "<a href=#g1>" TRUE)
    expect_in_output("a nested project's document" "${build}/docs/groups/groups.json"
                     "\"format\": \"kaldrex-groups\"" TRUE)
    edit_file("${source}/docs/util.asm" "zeroes the work area" "clears the work area")
    expect_build("a nested project's included file changed" "${build}" TRUE TRUE)
    expect_in_output("a nested project's included file changed" "${output}"
                     "clears the work area" TRUE)

    # Warnings, on by default, from a source in a directory of its own: their names open from
    # the top of the source tree and from the build tree alike.
    set(source "${WORK}/${name}/warning source")
    set(build "${WORK}/${name}/warning build")
    set(uart "${source}/drivers/uart.c")
    file(MAKE_DIRECTORY "${source}/drivers")
    file(WRITE "${uart}" "/***DT+ Uart\n * tp=@ x tp=@ y\n/*end*/\n$include gone.inc\n")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(warned NONE)
find_package(kaldrex REQUIRED)
add_subdirectory(drivers)
")
    set(call "kaldrex_extract(OUTPUT uart.txt SOURCES uart.c)
add_custom_target(uart ALL DEPENDS \${CMAKE_CURRENT_BINARY_DIR}/uart.txt)
")
    file(WRITE "${source}/drivers/CMakeLists.txt" "${call}")
    configure("${source}" "${build}")
    expect_build("a source that warns" "${build}" TRUE TRUE)
    file(WRITE "${WORK}/${name}/warnings.log" "${build_output}")
    foreach(dir "${source}" "${build}")
        expect_consumers_read("${generator}, the warnings of a build" "${WORK}/${name}/warnings.log"
                              "${dir}" "vim;gcc" "${uart}|2|1" "${uart}|4|1")
    endforeach()
    # (The missing include runs the tool at every build, until it comes.)

    # The switches, one build each (the missing include runs the tool every time): the call's
    # words, the cache variables, the environment.
    function(expect_switches label call_words succeeds warned)
        string(REPLACE "SOURCES uart.c" "SOURCES uart.c ${call_words}" words "${call}")
        file(WRITE "${source}/drivers/CMakeLists.txt" "${words}")
        configure("${source}" "${build}" ${ARGN})
        expect_build("${label}" "${build}" ${succeeds} TRUE)
        set(shown FALSE)
        if(build_output MATCHES "uart.c:2: warning: ")
            set(shown TRUE)
        endif()
        if(NOT shown STREQUAL warned)
            message(FATAL_ERROR "${generator}, ${label}: warnings shown ${shown}:\n${build_output}")
        endif()
        if(succeeds STREQUAL "FALSE" AND EXISTS "${build}/drivers/uart.txt")
            message(FATAL_ERROR "${generator}, ${label}: the failed run left uart.txt behind")
        endif()
    endfunction()
    expect_switches("NO_WARNINGS" "NO_WARNINGS" TRUE FALSE)
    expect_switches("STRICT: the missing include fails the build" "STRICT" FALSE TRUE)
    expect_switches("STRICT and NO_WARNINGS: the missing include still fails it"
                    "STRICT NO_WARNINGS" FALSE FALSE)
    expect_switches("KALDREX_EXTRACT_STRICT" "" FALSE TRUE -DKALDREX_EXTRACT_STRICT=ON)
    expect_switches("NO_STRICT over KALDREX_EXTRACT_STRICT" "NO_STRICT" TRUE TRUE)
    expect_switches("KALDREX_EXTRACT_WARNINGS off" "" TRUE FALSE -DKALDREX_EXTRACT_STRICT=OFF
                    -DKALDREX_EXTRACT_WARNINGS=OFF)
    expect_switches("WARNINGS over KALDREX_EXTRACT_WARNINGS" "WARNINGS" TRUE TRUE)
    # A switch the call leaves off follows the build's environment, in its other spellings.
    file(WRITE "${source}/drivers/CMakeLists.txt" "${call}")
    configure("${source}" "${build}" -DKALDREX_EXTRACT_WARNINGS=ON)
    expect_build_run("${generator}, KALDREX_STRICT=yes in the environment" FALSE TRUE
                     "Gathering DT groups into " "${build}" "${CMAKE_COMMAND}" -E env
                     KALDREX_STRICT=yes "${CMAKE_COMMAND}" --build "${build}")
    if(NOT build_output MATCHES "KALDREX_STRICT: 1 file could not be opened, 2 warnings")
        message(FATAL_ERROR "${generator}: KALDREX_STRICT=yes did not fail the run:\n${build_output}")
    endif()

    # A firmware project, cross-compiled.
    set(source "${WORK}/${name}/cross source")
    set(build "${WORK}/${name}/cross build")
    set(output "${build}/groups.txt")
    copy_example_sources("${source}")
    file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(firmware C)
${cross_project}")
    configure("${source}" "${build}" "-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
    expect_build("the cross-compiled project's first build" "${build}" TRUE TRUE)
    expect_in_output("the cross-compiled project's first build" "${output}" "tp = @util.asm,3" TRUE)
    expect_build("the cross-compiled project with nothing changed" "${build}" TRUE FALSE)
endforeach()

# The toolchain file does keep the host's packages out: a plain find_package() fails.
set(source "${WORK}/plain find")
file(MAKE_DIRECTORY "${source}")
file(WRITE "${source}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(firmware C)
find_package(kaldrex REQUIRED)
")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${WORK}/plain find build" -G "Unix Makefiles"
            "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DCMAKE_TOOLCHAIN_FILE=${toolchain}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(status EQUAL 0)
    message(FATAL_ERROR "the bare-metal toolchain file let find_package() search the host")
endif()

# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix and builds the README's CMake example
# against that package with the Ninja and the Makefile generator, in source and build
# directories with blanks: it builds, then does nothing, rebuilds when an included file
# changes, keeps working when an include is deleted, and leaves no output when a run fails.
# Then the README's cross-compiling example, configured with a bare-metal toolchain file
# that lets find_package() look only in the target's root, finds the tool on the host.
#
#   cmake -DBUILD_DIR=<kaldrex build tree> -DNINJA=<ninja> -DSOURCE_DIR=<source tree>
#         -DWORK=<scratch dir> [-DRUNNER=<emulator>] -P cmake_package_test.cmake
#
# RUNNER, when given, runs the tool of a build for another machine.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR NINJA SOURCE_DIR WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "cmake_package_test.cmake needs -D${variable}=...")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/build_runs.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake")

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

foreach(generator Ninja "Unix Makefiles")
    string(MAKE_C_IDENTIFIER "${generator}" name)
    set(source "${WORK}/${name}/source dir")  # blanks, to reach the escapes
    set(build "${WORK}/${name}/build dir")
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

    edit_file("${source}/main.asm" "$include util.asm\n" "")
    file(REMOVE "${source}/util.asm")
    expect_build("the include and its file deleted" "${build}" TRUE TRUE)
    expect_in_output("the include and its file deleted" "${output}" "Helper routines" FALSE)

    # An option the tool refuses fails the run: the output of the last good one goes too.
    edit_file("${source}/CMakeLists.txt" "OPTIONS -v" "OPTIONS -x")
    expect_build("a failed run" "${build}" FALSE TRUE)
    if(EXISTS "${output}")
        message(FATAL_ERROR "${generator}: a failed run left groups.txt behind")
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
                     "<a href=\"#g1\">" TRUE)
    expect_in_output("a nested project's document" "${build}/docs/groups/groups.json"
                     "\"format\": \"kaldrex-groups\"" TRUE)
    edit_file("${source}/docs/util.asm" "zeroes the work area" "clears the work area")
    expect_build("a nested project's included file changed" "${build}" TRUE TRUE)
    expect_in_output("a nested project's included file changed" "${output}"
                     "clears the work area" TRUE)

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

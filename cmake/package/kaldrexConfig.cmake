# SPDX-License-Identifier: MIT
# find_package(kaldrex): the imported executable kaldrex::kaldrex and kaldrex_extract().
#
#   kaldrex_extract(OUTPUT <file> SOURCES <files...> [HTML <page>] [JSON <document>]
#                   [OPTIONS <words...>] [WARNINGS | NO_WARNINGS] [STRICT | NO_STRICT])
#
# adds a custom command that writes <file> (relative to the current binary directory) from
# the sources (relative to the current source directory, where the tool runs, so that
# relative $include paths resolve as in the source tree). HTML and JSON name a page and a
# document of the groups that the same run writes too (KALDREX_HTML, KALDREX_JSON), also
# relative to the binary directory. OPTIONS go before -o: -a, -n, -p, -v. WARNINGS and STRICT turn KALDREX_WARNINGS and KALDREX_STRICT on for the run; without
# either word of a pair, the cache variables KALDREX_EXTRACT_WARNINGS (ON) and
# KALDREX_EXTRACT_STRICT (OFF) decide, and a switch left off still follows the build's
# environment. Warnings name their files by absolute paths, which open from the top of the
# source tree and from the build directory alike. The command rebuilds <file> when a
# source or any file the last run included changes, and removes it when the run fails.
# Add a target that depends on <file> to have it built.
#
# The tool runs on the build machine: a cross-compiling project whose toolchain file keeps
# find_package() in the target's root finds it with find_package(kaldrex NO_CMAKE_FIND_ROOT_PATH).
if(CMAKE_VERSION VERSION_LESS 3.20)
    # DEPFILE with the Makefile generators, and cmake_path(), came with 3.20.
    set(kaldrex_FOUND FALSE)
    set(kaldrex_NOT_FOUND_MESSAGE "kaldrex_extract() needs CMake 3.20 or later")
    return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/kaldrexTargets.cmake")

set(KALDREX_EXTRACT_WARNINGS ON CACHE BOOL
    "kaldrex_extract() runs the tool with KALDREX_WARNINGS=1 unless a call says NO_WARNINGS")
set(KALDREX_EXTRACT_STRICT OFF CACHE BOOL
    "kaldrex_extract() runs the tool with KALDREX_STRICT=1 unless a call says NO_STRICT")

# The function below runs in its caller's directory, so the script's place is kept globally.
set_property(GLOBAL PROPERTY KALDREX_EXTRACT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/kaldrex_extract_run.cmake")

# Whether a switch is on for one call: its word, its NO_ word, or the project's default.
function(kaldrex_extract_switch name result)
    if(arg_${name} AND arg_NO_${name})
        message(FATAL_ERROR "kaldrex_extract: ${name} and NO_${name} contradict each other")
    elseif(arg_${name})
        set(${result} ON PARENT_SCOPE)
    elseif(arg_NO_${name})
        set(${result} OFF PARENT_SCOPE)
    elseif(KALDREX_EXTRACT_${name})
        set(${result} ON PARENT_SCOPE)
    else()
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

# Stops the configuration with the reason when `path` holds what the generator cannot carry
# into a rule or a dependency file: CMake refuses "#" in an output, and its Makefile
# generators write "#" and ":" in their dependency lists unescaped (as a comment and a rule's
# colon). A drive's colon is fine.
function(kaldrex_extract_check_path what path)
    string(REGEX REPLACE "^[A-Za-z]:" "" rest "${path}")
    if(what STREQUAL "output" AND rest MATCHES "#")
        message(FATAL_ERROR "kaldrex_extract: the output ${path} holds \"#\", which CMake "
                            "refuses in the output of a custom command; use a build "
                            "directory without it")
    elseif(CMAKE_GENERATOR MATCHES "Makefiles" AND rest MATCHES "([#:])")
        message(FATAL_ERROR "kaldrex_extract: the ${what} ${path} holds \"${CMAKE_MATCH_1}\", "
                            "which the ${CMAKE_GENERATOR} generator writes unescaped into its "
                            "dependency lists; use a directory without it, or the Ninja "
                            "generator")
    endif()
endfunction()

function(kaldrex_extract)
    cmake_parse_arguments(PARSE_ARGV 0 arg "WARNINGS;NO_WARNINGS;STRICT;NO_STRICT"
                          "OUTPUT;HTML;JSON" "SOURCES;OPTIONS")
    if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "kaldrex_extract: unexpected ${arg_UNPARSED_ARGUMENTS}"
                            "${arg_KEYWORDS_MISSING_VALUES}; use OUTPUT, SOURCES, HTML, JSON, "
                            "OPTIONS, WARNINGS, NO_WARNINGS, STRICT and NO_STRICT")
    endif()
    if(NOT arg_OUTPUT OR NOT arg_SOURCES)
        message(FATAL_ERROR "kaldrex_extract: OUTPUT <file> and SOURCES <files...> are needed")
    endif()
    kaldrex_extract_switch(WARNINGS warnings)
    kaldrex_extract_switch(STRICT strict)
    get_property(script GLOBAL PROPERTY KALDREX_EXTRACT_SCRIPT)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               NORMALIZE OUTPUT_VARIABLE output)
    kaldrex_extract_check_path(output "${output}")
    kaldrex_extract_check_path("source directory" "${CMAKE_CURRENT_SOURCE_DIR}")

    set(side_files "")
    set(side_file_words "")
    foreach(kind IN ITEMS HTML JSON)
        if(arg_${kind})
            cmake_path(ABSOLUTE_PATH arg_${kind} BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       NORMALIZE OUTPUT_VARIABLE side_file)
            kaldrex_extract_check_path(output "${side_file}")
            list(APPEND side_files "${side_file}")
            list(APPEND side_file_words "-D${kind}=${side_file}")
        endif()
    endforeach()

    # The tool takes a first word that begins with "/" or "-" for an option, and stamps body
    # lines with the path as given: every source goes to it relative to the source directory.
    set(sources "")
    set(depends "")
    foreach(source IN LISTS arg_SOURCES)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   NORMALIZE OUTPUT_VARIABLE absolute)
        kaldrex_extract_check_path(source "${absolute}")
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   OUTPUT_VARIABLE relative)
        if(sources STREQUAL "" AND relative MATCHES "^-")
            set(relative "./${relative}")
        endif()
        list(APPEND sources "${relative}")
        list(APPEND depends "${absolute}")
    endforeach()

    # The dependency file's target is the output as the build tool knows it. Ninja reads the
    # file itself (CMake's rewriting of it for Ninja drops the escapes of "$", "#" and ":"),
    # and checks that it names the output as build.ninja does: relative to the top of the
    # build tree. The Makefile generators read it into a list of their own, which keeps the
    # prerequisites of every earlier run: the run script forgets that list, in the
    # directories given, after each run.
    set(target "${output}")
    set(forget "")
    if(CMAKE_GENERATOR MATCHES "Ninja")
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${output}" NORMALIZE inside)
        if(inside)
            cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}"
                       OUTPUT_VARIABLE target)
        endif()
        if(target MATCHES "[$]")
            message(FATAL_ERROR "kaldrex_extract: the output ${target} holds \"$\" below the "
                                "top of the build tree, which the Ninja generator cannot "
                                "carry into its rules; use a directory without it")
        endif()
    elseif(CMAKE_GENERATOR MATCHES "Makefiles")
        set(forget "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles")
    endif()

    # Given relative, the dependency file's name reaches build.ninja from the top of the build
    # tree, where CMake would write a "$" of the directories above unescaped.
    cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               OUTPUT_VARIABLE depfile)
    string(APPEND depfile ".d")

    cmake_policy(PUSH)
    if(POLICY CMP0116)
        cmake_policy(SET CMP0116 OLD)
    endif()
    add_custom_command(
        OUTPUT "${output}" ${side_files}
        COMMAND "${CMAKE_COMMAND}" "-DKALDREX=$<TARGET_FILE:kaldrex::kaldrex>"
                "-DOUTPUT=${output}" "-DDEPFILE=${output}.d" "-DDEPFILE_TARGET=${target}"
                ${side_file_words}
                "-DWORKING_DIRECTORY=${CMAKE_CURRENT_SOURCE_DIR}" "-DWARNINGS=${warnings}"
                "-DSTRICT=${strict}" "-DFORGET_DEPENDS_IN=${forget}" -P "${script}"
                -- ${arg_OPTIONS} "-o${output}" ${sources}
        DEPENDS ${depends} "$<TARGET_FILE:kaldrex::kaldrex>" "${script}"
        DEPFILE "${depfile}"
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMENT "Gathering DT groups into ${arg_OUTPUT}"
        VERBATIM)
    cmake_policy(POP)
endfunction()

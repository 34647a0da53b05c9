# SPDX-License-Identifier: MIT
# find_package(kaldrex): the imported executable kaldrex::kaldrex and kaldrex_extract().
#
#   kaldrex_extract(OUTPUT <file> SOURCES <files...> [HTML <page>] [JSON <document>]
#                   [OPTIONS <words...>])
#
# adds a custom command that writes <file> (relative to the current binary directory) from
# the sources (relative to the current source directory, where the tool runs, so that
# relative $include paths resolve as in the source tree). HTML and JSON name a page and a
# document of the groups that the same run writes too (KALDREX_HTML, KALDREX_JSON), also
# relative to the binary directory. OPTIONS go before -o: -a, -n, -p, -v. The command rebuilds <file> when a source or any file the last run included changes,
# and removes it when the run fails. Add a target that depends on <file> to have it built.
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

# The function below runs in its caller's directory, so the script's place is kept globally.
set_property(GLOBAL PROPERTY KALDREX_EXTRACT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/kaldrex_extract_run.cmake")

function(kaldrex_extract)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;HTML;JSON" "SOURCES;OPTIONS")
    if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "kaldrex_extract: unexpected ${arg_UNPARSED_ARGUMENTS}"
                            "${arg_KEYWORDS_MISSING_VALUES}; use OUTPUT, SOURCES, HTML, JSON "
                            "and OPTIONS")
    endif()
    if(NOT arg_OUTPUT OR NOT arg_SOURCES)
        message(FATAL_ERROR "kaldrex_extract: OUTPUT <file> and SOURCES <files...> are needed")
    endif()
    get_property(script GLOBAL PROPERTY KALDREX_EXTRACT_SCRIPT)
    cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
               NORMALIZE OUTPUT_VARIABLE output)

    set(side_files "")
    set(side_file_words "")
    foreach(kind IN ITEMS HTML JSON)
        if(arg_${kind})
            cmake_path(ABSOLUTE_PATH arg_${kind} BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       NORMALIZE OUTPUT_VARIABLE side_file)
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
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                   OUTPUT_VARIABLE relative)
        if(sources STREQUAL "" AND relative MATCHES "^-")
            set(relative "./${relative}")
        endif()
        list(APPEND sources "${relative}")
        list(APPEND depends "${absolute}")
    endforeach()

    add_custom_command(
        OUTPUT "${output}" ${side_files}
        COMMAND "${CMAKE_COMMAND}" "-DKALDREX=$<TARGET_FILE:kaldrex::kaldrex>"
                "-DOUTPUT=${output}" "-DDEPFILE=${output}.d" ${side_file_words}
                "-DWORKING_DIRECTORY=${CMAKE_CURRENT_SOURCE_DIR}" -P "${script}"
                -- ${arg_OPTIONS} "-o${output}" ${sources}
        DEPENDS ${depends} "$<TARGET_FILE:kaldrex::kaldrex>" "${script}"
        DEPFILE "${output}.d"
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMENT "Gathering DT groups into ${arg_OUTPUT}"
        VERBATIM)
endfunction()

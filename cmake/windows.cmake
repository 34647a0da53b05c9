# SPDX-License-Identifier: MIT
# The Windows build: a kaldrex.exe that needs only system DLLs, the win64 zip, and the tests
# under wine (unit tests as Windows programs, the end-to-end suites natively, driving
# kaldrex.exe through wine).

# Everything of the compiler's runtime goes into the executable.
target_link_options(kaldrex PRIVATE -static)
# CommandLineToArgvW.
target_link_libraries(kaldrex_core PUBLIC shell32)
# The C runtime's own wildcard expansion of the command line stays off: the tool takes its
# words from the system, as typed.
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=CRT_noglob.o
    OUTPUT_VARIABLE KALDREX_NO_GLOB_OBJECT OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${KALDREX_NO_GLOB_OBJECT}")
    message(FATAL_ERROR "the compiler has no CRT_noglob.o")
endif()
target_link_libraries(kaldrex PRIVATE ${KALDREX_NO_GLOB_OBJECT})

# The version resource that Explorer and installers read: version, product name and the
# licence, from project() and LICENSE like everything else.
enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KALDREX_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KALDREX_LICENCE_NAME LIMIT_COUNT 1)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kaldrex.rc.in generated/kaldrex.rc @ONLY)
target_sources(kaldrex PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/kaldrex.rc)

# The zip, in a folder kaldrex-<version>-win64: kaldrex.exe, the Windows manual, README,
# changelog and licence with CR LF line ends, and the examples with their exact output.
install(TARGETS kaldrex RUNTIME DESTINATION .)
set(KALDREX_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/documents/kaldrex.1)
add_custom_command(
    OUTPUT ${KALDREX_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/docs/man/kaldrex.1
            -DOUTPUT=${KALDREX_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/stamp_version.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/kaldrex.1 ${PROJECT_SOURCE_DIR}/cmake/stamp_version.cmake
    COMMENT "Filling the version into the man page"
    VERBATIM)
set(KALDREX_WINDOWS_TEXTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows-texts)
set(KALDREX_WINDOWS_TEXTS kaldrex.txt README.md CHANGELOG.md LICENSE.txt)
list(TRANSFORM KALDREX_WINDOWS_TEXTS PREPEND ${KALDREX_WINDOWS_TEXTS_DIR}/
     OUTPUT_VARIABLE KALDREX_WINDOWS_TEXT_FILES)
add_custom_command(
    OUTPUT ${KALDREX_WINDOWS_TEXT_FILES}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT_DIR=${KALDREX_WINDOWS_TEXTS_DIR} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_texts.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/windows/kaldrex.txt ${PROJECT_SOURCE_DIR}/README.md
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${PROJECT_SOURCE_DIR}/cmake/windows_texts.cmake
    COMMENT "Writing the Windows texts with CR LF line ends"
    VERBATIM)
add_custom_target(kaldrex_windows_texts ALL DEPENDS ${KALDREX_WINDOWS_TEXT_FILES}
                                                    ${KALDREX_MAN_PAGE})
install(FILES ${KALDREX_WINDOWS_TEXT_FILES} DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/main.asm ${PROJECT_SOURCE_DIR}/examples/util.asm
              ${PROJECT_SOURCE_DIR}/examples/driver.c ${PROJECT_SOURCE_DIR}/examples/driver.h
              ${PROJECT_SOURCE_DIR}/examples/expected.out ${PROJECT_SOURCE_DIR}/examples/expected.err
        DESTINATION examples)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME kaldrex-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# Every Windows program of the build runs through this script: wine in a prefix of the
# build tree's own, made once (under a lock, as tests start in parallel), quiet, and with a
# UTF-8 locale so that non-ASCII words reach the program unchanged.
if(CMAKE_CROSSCOMPILING)
    find_program(KALDREX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KALDREX_WINE)
        message(FATAL_ERROR "wine64 is needed to run the Windows tests")
    endif()
    set(KALDREX_WINE_PREFIX ${CMAKE_CURRENT_BINARY_DIR}/wine-prefix)
    set(KALDREX_WINE_RUNNER ${CMAKE_CURRENT_BINARY_DIR}/wine-run)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${KALDREX_WINE_RUNNER}
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KALDREX_WINE_RUNNER})
endif()

# GoogleTest for Windows, built from the sources Debian ships with libgtest-dev.
include(${PROJECT_SOURCE_DIR}/cmake/gtest_sources.cmake)
macro(kaldrex_add_windows_gtest)
    kaldrex_add_gtest_from_sources()
    target_link_options(gtest_main INTERFACE -static)
endmacro()

# The end-to-end suites are a native build of their own, which runs kaldrex.exe through the
# wine script. A helper that holds a file open the Windows way is built here for them.
include(${PROJECT_SOURCE_DIR}/cmake/host_e2e_suites.cmake)
function(kaldrex_add_windows_e2e_suites)
    add_executable(kaldrex_hold_open ${PROJECT_SOURCE_DIR}/tests/hold_open.cc)
    target_link_libraries(kaldrex_hold_open PRIVATE kaldrex_warnings)
    target_link_options(kaldrex_hold_open PRIVATE -static)
    kaldrex_add_host_e2e_suites(${KALDREX_WINE_RUNNER} -DKALDREX_E2E_WINDOWS=ON
        -DKALDREX_E2E_HOLDER=$<TARGET_FILE:kaldrex_hold_open>)
    add_dependencies(kaldrex_e2e_host kaldrex_hold_open)
endfunction()

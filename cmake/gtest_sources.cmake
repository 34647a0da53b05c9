# SPDX-License-Identifier: MIT
# GoogleTest for a cross build, built from the sources Debian ships with libgtest-dev: the
# system's libraries are for the build machine only.
macro(kaldrex_add_gtest_from_sources)
    set(KALDREX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    if(NOT EXISTS ${KALDREX_GTEST_SOURCE}/googletest/CMakeLists.txt)
        message(FATAL_ERROR "no GoogleTest sources in ${KALDREX_GTEST_SOURCE} (libgtest-dev)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KALDREX_GTEST_SOURCE}/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endmacro()

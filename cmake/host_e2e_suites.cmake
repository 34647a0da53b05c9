# SPDX-License-Identifier: MIT
# For a cross build. The end-to-end harness forks, pipes and makes FIFOs, so the suites are a
# native build of their own, in host/, which runs the cross-built kaldrex through `runner`
# (wine, or qemu); its tests join ours. More -D settings for that build may follow.
function(kaldrex_add_host_e2e_suites runner)
    set(KALDREX_HOST_CXX c++ CACHE STRING "The native compiler for the end-to-end suites")
    include(ExternalProject)
    ExternalProject_Add(kaldrex_e2e_host
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/host
        CMAKE_ARGS
            -DCMAKE_CXX_COMPILER=${KALDREX_HOST_CXX}
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
            -DKALDREX_E2E_BINARY=$<TARGET_FILE:kaldrex>
            -DKALDREX_E2E_RUNNER=${runner}
            ${ARGN}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        DEPENDS kaldrex)
    set(host_tests ${CMAKE_CURRENT_BINARY_DIR}/host/CTestTestfile.cmake)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/host_tests.cmake
        "if(EXISTS \"${host_tests}\")\n  include(\"${host_tests}\")\nendif()\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
        ${CMAKE_CURRENT_BINARY_DIR}/host_tests.cmake)
endfunction()

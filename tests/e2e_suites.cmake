# SPDX-License-Identifier: MIT
# The end-to-end suites: they run a built kaldrex, natively or through a runner (wine for
# kaldrex.exe), on real files in scratch directories.
function(kaldrex_add_e2e_suites binary runner)
    # The harness that runs the built binary, shared by every suite that does.
    add_library(kaldrex_e2e_support STATIC
        ${PROJECT_SOURCE_DIR}/tests/e2e_support.cc
        ${PROJECT_SOURCE_DIR}/tests/thread_count_comparison.cc)
    target_link_libraries(kaldrex_e2e_support PUBLIC kaldrex_test_warnings GTest::gtest)
    target_compile_definitions(kaldrex_e2e_support PRIVATE
        KALDREX_BINARY="${binary}"
        KALDREX_RUNNER="${runner}"
        KALDREX_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(KALDREX_E2E_WINDOWS)
        target_compile_definitions(kaldrex_e2e_support PUBLIC KALDREX_TESTS_WINDOWS_BUILD=1)
        target_compile_definitions(kaldrex_e2e_support PRIVATE
            KALDREX_HOLDER="${KALDREX_E2E_HOLDER}")
    elseif(runner)
        target_compile_definitions(kaldrex_e2e_support PUBLIC KALDREX_TESTS_EMULATED=1)
    endif()

    add_executable(kaldrex_e2e_tests
        ${PROJECT_SOURCE_DIR}/tests/e2e_command_line_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_dependency_file_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_diagnostics_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_include_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_markup_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_output_test.cc
        ${PROJECT_SOURCE_DIR}/tests/e2e_side_files_test.cc
    )
    target_link_libraries(kaldrex_e2e_tests PRIVATE kaldrex_e2e_support GTest::gtest_main)
    # The whole suite with one thread and with four: every expectation holds at both.
    foreach(jobs 1 4)
        gtest_discover_tests(kaldrex_e2e_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX "jobs${jobs}."
            PROPERTIES ENVIRONMENT "KALDREX_JOBS=${jobs}")
    endforeach()

    # Random trees at one thread and at several, compared byte for byte.
    add_executable(kaldrex_parallel_tests
        ${PROJECT_SOURCE_DIR}/tests/parallel_scan_test.cc
        ${PROJECT_SOURCE_DIR}/tests/engine_paths_test.cc)
    target_link_libraries(kaldrex_parallel_tests PRIVATE kaldrex_e2e_support GTest::gtest_main)
    target_compile_definitions(kaldrex_parallel_tests PRIVATE
        $<$<OR:$<BOOL:${KALDREX_SANITIZE}>,$<BOOL:${KALDREX_SANITIZE_THREADS}>>:KALDREX_SANITIZED>)
    gtest_discover_tests(kaldrex_parallel_tests DISCOVERY_TIMEOUT 60)

    # Big files scanned in parts, at one thread and at several; the test places its markup
    # where the parts are cut, so it reads their size from the scanner's header.
    add_executable(kaldrex_file_parts_tests ${PROJECT_SOURCE_DIR}/tests/file_parts_test.cc)
    target_include_directories(kaldrex_file_parts_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kaldrex_file_parts_tests PRIVATE kaldrex_e2e_support GTest::gtest_main)
    gtest_discover_tests(kaldrex_file_parts_tests DISCOVERY_TIMEOUT 60)

    # What only Windows has: drive letters, backslashes, sharing with other programs, wide
    # file names; and the big inputs of the reliability suite, whose fault injection and
    # limits have no Windows meaning.
    if(KALDREX_E2E_WINDOWS)
        add_executable(kaldrex_large_inputs_tests ${PROJECT_SOURCE_DIR}/tests/large_inputs_test.cc)
        target_link_libraries(kaldrex_large_inputs_tests PRIVATE
            kaldrex_e2e_support GTest::gtest_main)
        gtest_discover_tests(kaldrex_large_inputs_tests DISCOVERY_TIMEOUT 60)
        add_executable(kaldrex_e2e_windows_tests ${PROJECT_SOURCE_DIR}/tests/e2e_windows_test.cc)
        target_link_libraries(kaldrex_e2e_windows_tests PRIVATE
            kaldrex_e2e_support GTest::gtest_main)
        gtest_discover_tests(kaldrex_e2e_windows_tests DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# Failure paths and hostile inputs: every file call failed in turn through the preloaded
# `interposer`, deep include chains, big binary files, limits.
function(kaldrex_add_reliability_suite interposer)
    add_executable(kaldrex_reliability_tests
        ${PROJECT_SOURCE_DIR}/tests/large_inputs_test.cc
        ${PROJECT_SOURCE_DIR}/tests/fault_injection_test.cc
        ${PROJECT_SOURCE_DIR}/tests/limits_test.cc
        ${PROJECT_SOURCE_DIR}/tests/worker_shortage_test.cc
    )
    target_link_libraries(kaldrex_reliability_tests PRIVATE kaldrex_e2e_support GTest::gtest_main)
    target_compile_definitions(kaldrex_reliability_tests PRIVATE
        KALDREX_FAULT_INTERPOSER="${interposer}"
        $<$<OR:$<BOOL:${KALDREX_SANITIZE}>,$<BOOL:${KALDREX_SANITIZE_THREADS}>>:KALDREX_SANITIZED>)
    gtest_discover_tests(kaldrex_reliability_tests DISCOVERY_TIMEOUT 60)
endfunction()

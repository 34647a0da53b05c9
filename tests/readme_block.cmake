# SPDX-License-Identifier: MIT
# readme_block(<heading> <language> <variable>): the first ```<language> block of README.md
# after the line <heading>, for tests that run what the README shows. Needs SOURCE_DIR.
function(readme_block heading language result)
    file(READ "${SOURCE_DIR}/README.md" readme)
    string(FIND "${readme}" "\n${heading}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "README.md has no \"${heading}\" heading")
    endif()
    string(SUBSTRING "${readme}" ${at} -1 rest)
    string(FIND "${rest}" "\n```${language}\n" open)
    if(open EQUAL -1)
        message(FATAL_ERROR "README.md: no ```${language} block after \"${heading}\"")
    endif()
    string(LENGTH "\n```${language}\n" fence)
    math(EXPR open "${open} + ${fence}")
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "```" close)
    string(SUBSTRING "${rest}" 0 ${close} block)
    set(${result} "${block}" PARENT_SCOPE)
endfunction()

# Copies the example sources that the README's build examples work on into `dir`.
function(copy_example_sources dir)
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    foreach(name main.asm util.asm driver.c driver.h)
        file(COPY "${SOURCE_DIR}/examples/${name}" DESTINATION "${dir}")
    endforeach()
endfunction()

# Checks that the file at `path` holds what the examples give, examples/expected.out; `label`
# opens the message of a failure.
function(expect_example_output label path)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                            "${SOURCE_DIR}/examples/expected.out" "${path}"
                    RESULT_VARIABLE differs)
    if(differs)
        get_filename_component(name "${path}" NAME)
        message(FATAL_ERROR "${label}: ${name} is not examples/expected.out")
    endif()
endfunction()

# Edits a file after a pause, so that its new time is surely later than its output's.
function(edit_file path from to)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
    file(READ "${path}" text)
    string(REPLACE "${from}" "${to}" edited "${text}")
    if(edited STREQUAL text)
        message(FATAL_ERROR "${path} holds no \"${from}\" to edit")
    endif()
    file(WRITE "${path}" "${edited}")
endfunction()

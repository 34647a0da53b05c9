# SPDX-License-Identifier: MIT
# What a new user copies from the README works as given, and the man page is dated as the
# release: every apt-get line of a shell block goes through $SUDO (there is no sudo on a
# machine where one is root), every program a shell block runs that Debian 12 lacks is in an
# install line, and the man page's .Dd date is the newest date of CHANGELOG.md.
#
#   cmake -DSOURCE_DIR=<source tree> -P docs_in_step_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
    message(FATAL_ERROR "docs_in_step_test.cmake needs -DSOURCE_DIR=...")
endif()

file(STRINGS "${SOURCE_DIR}/README.md" readme ENCODING UTF-8)
set(in_shell FALSE)
set(shell_text "")
set(installed "")
set(failures "")
# A line that ends in a backslash comes joined to the next: the list read keeps "\;".
foreach(line IN LISTS readme)
    if(line MATCHES "^```sh$")
        set(in_shell TRUE)
        continue()
    elseif(line MATCHES "^```")
        set(in_shell FALSE)
        continue()
    endif()
    if(NOT in_shell)
        continue()
    endif()
    string(APPEND shell_text "${line}\n")
    if(line MATCHES "apt-get" AND NOT line MATCHES "^[$]SUDO apt-get ")
        list(APPEND failures "not through $SUDO: ${line}")
    endif()
    if(line MATCHES "apt-get install")
        string(APPEND installed " ${line} ")
    endif()
endforeach()
# Programs the README's shell blocks run, and the package each comes in.
set(programs unzip ninja lintian)
set(packages unzip ninja-build lintian)
foreach(program package IN ZIP_LISTS programs packages)
    if(shell_text MATCHES "(^|[\n ;|(])${program} " AND NOT installed MATCHES " ${package} ")
        list(APPEND failures "${program} is run but ${package} is in no install line")
    endif()
endforeach()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" releases REGEX "^## [0-9.]+ - [0-9-]+$")
list(GET releases 0 newest)
string(REGEX REPLACE ".* - " "" newest "${newest}")
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date "${newest}")
set(months January February March April May June July August September October November
           December)
math(EXPR month "${CMAKE_MATCH_2} - 1")
list(GET months ${month} month_name)
math(EXPR day "${CMAKE_MATCH_3}")
file(STRINGS "${SOURCE_DIR}/docs/man/kaldrex.1" dated REGEX "^\\.Dd ")
if(NOT dated STREQUAL ".Dd ${month_name} ${day}, ${CMAKE_MATCH_1}")
    list(APPEND failures "the man page says \"${dated}\", CHANGELOG.md's newest date is ${newest}")
endif()

if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "README.md and the man page are out of step:\n  ${failures}")
endif()

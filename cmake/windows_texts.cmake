# SPDX-License-Identifier: MIT
# The texts of the Windows zip: the man page rendered to plain text and README.md, both with
# CR LF line ends.
#
#   cmake -DGROFF=<groff> -DPAGE=<kaldrex.1> -DPAGE_TEXT=<out> -DREADME=<README.md>
#         -DREADME_TEXT=<out> -P windows_texts.cmake
execute_process(
    COMMAND ${GROFF} -mandoc -Tascii -P-c -P-b -P-u ${PAGE}
    OUTPUT_VARIABLE page
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
file(READ ${README} readme)
foreach(text page readme)
    string(REPLACE "\r\n" "\n" ${text} "${${text}}")
    string(REPLACE "\n" "\r\n" ${text} "${${text}}")
endforeach()
file(WRITE ${PAGE_TEXT} "${page}")
file(WRITE ${README_TEXT} "${readme}")

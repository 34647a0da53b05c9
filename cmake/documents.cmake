# SPDX-License-Identifier: MIT
# The documents that go with the tool: the man page with the version filled in, and the
# Debian changelog and copyright file made from CHANGELOG.md and LICENSE. The man page, the
# changelog and README.md are installed gzipped, as Debian wants them.
set(KALDREX_DOCUMENTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/documents)
set(KALDREX_MAN_PAGE ${KALDREX_DOCUMENTS_DIR}/kaldrex.1)
# Made now: the commands that write into it may run before anything else there in a
# parallel build.
file(MAKE_DIRECTORY ${KALDREX_DOCUMENTS_DIR})

add_custom_command(
    OUTPUT ${KALDREX_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/docs/man/kaldrex.1
            -DOUTPUT=${KALDREX_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/stamp_version.cmake
    DEPENDS docs/man/kaldrex.1 cmake/stamp_version.cmake
    COMMENT "Filling the version into the man page"
    VERBATIM)
add_custom_command(
    OUTPUT ${KALDREX_DOCUMENTS_DIR}/changelog
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT=${KALDREX_DOCUMENTS_DIR}/changelog -DPACKAGE=${PROJECT_NAME}
            -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${KALDREX_CONTACT}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian_changelog.cmake
    DEPENDS CHANGELOG.md cmake/debian_changelog.cmake
    COMMENT "Writing the Debian changelog from CHANGELOG.md"
    VERBATIM)
add_custom_command(
    OUTPUT ${KALDREX_DOCUMENTS_DIR}/copyright
    COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
            -DOUTPUT=${KALDREX_DOCUMENTS_DIR}/copyright -DPACKAGE=${PROJECT_NAME}
            -DCONTACT=${KALDREX_CONTACT}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian_copyright.cmake
    DEPENDS LICENSE cmake/debian_copyright.cmake
    COMMENT "Writing the Debian copyright file from LICENSE"
    VERBATIM)
set(KALDREX_DOCUMENTS ${KALDREX_MAN_PAGE} ${KALDREX_DOCUMENTS_DIR}/changelog
    ${KALDREX_DOCUMENTS_DIR}/copyright)

if(UNIX)
    find_program(KALDREX_GZIP gzip REQUIRED)
    foreach(name kaldrex.1 changelog)
        # -n keeps name and time out of the header, so the same text gives the same bytes.
        add_custom_command(
            OUTPUT ${KALDREX_DOCUMENTS_DIR}/${name}.gz
            COMMAND ${KALDREX_GZIP} -9 -n -f -k ${name}
            DEPENDS ${KALDREX_DOCUMENTS_DIR}/${name}
            WORKING_DIRECTORY ${KALDREX_DOCUMENTS_DIR}
            VERBATIM)
        list(APPEND KALDREX_DOCUMENTS ${KALDREX_DOCUMENTS_DIR}/${name}.gz)
    endforeach()
    install(FILES ${KALDREX_DOCUMENTS_DIR}/kaldrex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # README.md is over 4 kB, and Debian asks such documents to be compressed.
    add_custom_command(
        OUTPUT ${KALDREX_DOCUMENTS_DIR}/README.md.gz
        COMMAND ${KALDREX_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/README.md
                > ${KALDREX_DOCUMENTS_DIR}/README.md.gz
        DEPENDS README.md
        VERBATIM)
    list(APPEND KALDREX_DOCUMENTS ${KALDREX_DOCUMENTS_DIR}/README.md.gz)
    install(FILES ${KALDREX_DOCUMENTS_DIR}/changelog.gz ${KALDREX_DOCUMENTS_DIR}/copyright
                  ${KALDREX_DOCUMENTS_DIR}/README.md.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
    install(FILES ${KALDREX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
add_custom_target(kaldrex_documents ALL DEPENDS ${KALDREX_DOCUMENTS})

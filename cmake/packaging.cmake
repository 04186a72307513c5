# What the programs install beside themselves (manual pages, bash completion, copyright and
# changelog), and the Debian package of the program: `cpack -G DEB` in the build directory.
# Included from the top-level CMakeLists.txt once the programs are defined.

set(VELMARO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VELMARO_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${VELMARO_PACKAGING_BINARY_DIR})

# The newest entry of packaging/changelog names the version being built, and its date is the date
# of the manual pages.
file(STRINGS ${VELMARO_PACKAGING_DIR}/changelog VELMARO_CHANGELOG_LINES)
list(GET VELMARO_CHANGELOG_LINES 0 VELMARO_CHANGELOG_FIRST)
if(NOT VELMARO_CHANGELOG_FIRST MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with \"${VELMARO_CHANGELOG_FIRST}\": its "
        "newest entry must be for ${PROJECT_NAME} ${PROJECT_VERSION}, the version in "
        "CMakeLists.txt.")
endif()
foreach(line IN LISTS VELMARO_CHANGELOG_LINES)
    if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(day ${CMAKE_MATCH_1})
        set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
        list(FIND months ${CMAKE_MATCH_2} month)
        math(EXPR month "${month} + 1")
        if(day LESS 10)
            set(day 0${day})
        endif()
        if(month LESS 10)
            set(month 0${month})
        endif()
        if(month GREATER 0)
            set(VELMARO_CHANGELOG_DATE ${CMAKE_MATCH_3}-${month}-${day})
        endif()
        break()
    endif()
endforeach()
if(NOT VELMARO_CHANGELOG_DATE)
    message(FATAL_ERROR "packaging/changelog: the newest entry has no \" -- name <mail>  date\" "
        "line with a date such as \"Thu, 17 Dec 2026 06:00:00 +0000\".")
endif()

# Manual pages and the changelog are installed compressed, as Debian wants them (gzip -n: no name
# or time in the file, so that every build gives the same bytes).
find_program(VELMARO_GZIP gzip REQUIRED)
set(VELMARO_PACKAGING_OUTPUTS ${VELMARO_PACKAGING_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${VELMARO_PACKAGING_BINARY_DIR}/changelog.gz
    COMMAND ${VELMARO_GZIP} -9n -c ${VELMARO_PACKAGING_DIR}/changelog
        > ${VELMARO_PACKAGING_BINARY_DIR}/changelog.gz
    DEPENDS ${VELMARO_PACKAGING_DIR}/changelog
    COMMENT "Compressing the changelog")

install(FILES ${VELMARO_PACKAGING_DIR}/copyright ${VELMARO_PACKAGING_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# velmaro-cli's manual page and bash completion are made from what the built program says (its
# help texts and the header rows of its export: packaging/cli-*.sh), so they cannot drift from it. A cross-build cannot run
# the program and leaves them out.
if(TARGET velmaro-cli AND NOT CMAKE_CROSSCOMPILING)
    add_custom_command(OUTPUT ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli.1.gz
        COMMAND sh ${VELMARO_PACKAGING_DIR}/cli-manpage.sh $<TARGET_FILE:velmaro-cli>
            ${PROJECT_VERSION} ${VELMARO_CHANGELOG_DATE}
            ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli.1
        COMMAND ${VELMARO_GZIP} -9nf ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli.1
        DEPENDS velmaro-cli ${VELMARO_PACKAGING_DIR}/cli-manpage.sh
            ${VELMARO_PACKAGING_DIR}/cli-columns.sh ${VELMARO_PACKAGING_DIR}/cli-help.sh
        COMMENT "Writing the manual page of velmaro-cli from its help texts")
    add_custom_command(OUTPUT ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli
        COMMAND sh ${VELMARO_PACKAGING_DIR}/cli-completion.sh $<TARGET_FILE:velmaro-cli>
            ${VELMARO_PACKAGING_DIR}/velmaro-cli.bash ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli
        DEPENDS velmaro-cli ${VELMARO_PACKAGING_DIR}/cli-completion.sh
            ${VELMARO_PACKAGING_DIR}/cli-columns.sh ${VELMARO_PACKAGING_DIR}/cli-help.sh
            ${VELMARO_PACKAGING_DIR}/velmaro-cli.bash
        COMMENT "Writing the bash completion of velmaro-cli from its help texts")
    list(APPEND VELMARO_PACKAGING_OUTPUTS ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli.1.gz
        ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli)
    install(FILES ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# velmaro-editor's manual page is written by hand: the program has no help text.
if(TARGET velmaro-editor)
    configure_file(${VELMARO_PACKAGING_DIR}/velmaro-editor.1.in
        ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1 @ONLY)
    add_custom_command(OUTPUT ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1.gz
        COMMAND ${VELMARO_GZIP} -9n -c ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1
            > ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1.gz
        DEPENDS ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1
        COMMENT "Compressing the manual page of velmaro-editor")
    list(APPEND VELMARO_PACKAGING_OUTPUTS ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1.gz)
    install(FILES ${VELMARO_PACKAGING_BINARY_DIR}/velmaro-editor.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

add_custom_target(velmaro_packaging_files ALL DEPENDS ${VELMARO_PACKAGING_OUTPUTS})

# The installed programs: the global offset table read-only once they are loaded (Debian's
# hardening flags "relro" and "bindnow").
foreach(program velmaro-editor velmaro-cli)
    if(TARGET ${program} AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${program} PRIVATE LINKER:-z,relro,-z,now)
    endif()
endforeach()

# The package holds the windows, so it is made only where they are built.
if(NOT VELMARO_BUILD_GUI)
    return()
endif()

# On Windows the Qt DLLs and plugins that windeployqt put in build/deploy go beside the programs
# (.github/workflows/windows.yml; `cpack -G ZIP`).
if(WIN32)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/deploy/ DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME "velmaro-editor")
set(CPACK_PACKAGE_VENDOR "The Velmaro editor developers")
# The package's Maintainer: whoever builds and hands it out, as Debian's tools name them
# (DEBFULLNAME, DEBEMAIL), or as given (-DVELMARO_PACKAGE_MAINTAINER="Name <address>"). The project
# has no address of its own; without one the field says so with a name under the reserved domain
# .invalid (RFC 2606), which no mail reaches.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(VELMARO_DEFAULT_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(VELMARO_DEFAULT_MAINTAINER "The Velmaro editor developers <no-address@velmaro-editor.invalid>")
endif()
set(VELMARO_PACKAGE_MAINTAINER "${VELMARO_DEFAULT_MAINTAINER}" CACHE STRING
    "The Maintainer field of the Debian package: Name <address>")
set(CPACK_PACKAGE_CONTACT "${VELMARO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data editor for the player and team files of Velmaro 2")
# Lines of at most 80 characters; an empty line separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
"Pages through, searches and changes in place the records of the player file
players.db1 and the team file tmdata.db1 of the football management game
Velmaro 2: names, clubs, dates, positions, ability and skills of the players;
names, stadiums, finances, tactics and divisions of the teams.

Every change is kept in a save history before it is written, can be undone,
and is put back whole when a crash cut it off. A browser shows every record
of a file in one table to sort and filter.

velmaro-cli exports the records to CSV or JSON, imports CSV, and shows, sets,
finds and undoes changes from the command line.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "velmaro-editor")
set(CPACK_STRIP_FILES ON)
# Directories of the package rwxr-xr-x whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# After CPack's strip: the .comment and .note sections go too, as dh_strip removes them.
set(CPACK_VELMARO_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${VELMARO_PACKAGING_DIR}/strip-sections.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A program of the desktop's Games menu (its desktop entry's category), as Debian files such tools.
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The C and C++ runtime and the Qt libraries the program links come from dpkg-shlibdeps; the
# fonts that stand in for the forms' fonts and the Qt 6 libraries are named as well, so that the
# dependencies are complete even where dpkg-shlibdeps is missing.
find_program(VELMARO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMARO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.2) | libqt6widgets6t64 (>= 6.2), libqt6gui6 (>= 6.2) | libqt6gui6t64 (>= 6.2), libqt6core6 (>= 6.2) | libqt6core6t64 (>= 6.2), qt6-qpa-plugins, fonts-liberation, fonts-dejavu-core")
set(CPACK_GENERATOR "DEB")
include(CPack)

# The Debian package of the program: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME "velmaro-editor")
set(CPACK_PACKAGE_VENDOR "The Velmaro editor developers")
set(CPACK_PACKAGE_CONTACT "The Velmaro editor developers <velmaro-editor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Data editor for the player and team files of Velmaro 2")
set(CPACK_PACKAGE_DESCRIPTION
    "Pages through, searches and changes in place the records of the player file players.db1 and the team file tmdata.db1 of the football management game Velmaro 2. velmaro-cli exports them to CSV or JSON, imports CSV, and shows, sets, finds and undoes changes from the command line.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "velmaro-editor")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmaro-editor.example.org/")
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

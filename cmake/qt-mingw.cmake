# Qt for the Windows cross-build: qtbase built from Debian's qt6-base source package by
# scripts/build-qt-mingw.sh (static libraries, cached in ~/.cache/velmaro/ under a key of its
# inputs), with Debian's own moc, rcc and uic as the host tools. VELMARO_QT_MINGW names another
# such build.
set(VELMARO_QT_MINGW "" CACHE PATH
    "Qt for MinGW-w64 (scripts/build-qt-mingw.sh); empty: the one the script's cache key names")
set(qt_prefix ${VELMARO_QT_MINGW})
if(NOT qt_prefix)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-qt-mingw.sh --key
        OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT EXISTS ${qt_prefix}/.finished)
        message(FATAL_ERROR "Qt for MinGW-w64 is not built (${qt_prefix}): run "
            "scripts/build-qt-mingw.sh (about 10 minutes), or configure with "
            "-DVELMARO_BUILD_GUI=OFF for the Qt-free part alone")
    endif()
endif()
message(STATUS "Qt for MinGW-w64: ${qt_prefix}")
list(APPEND CMAKE_FIND_ROOT_PATH ${qt_prefix})
list(APPEND CMAKE_PREFIX_PATH ${qt_prefix})
set(QT_HOST_PATH /usr CACHE PATH "Debian's Qt host tools (qt6-base-dev-tools)")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
# Debian's rcc compresses with zstd, which this Qt can not read back.
set(CMAKE_AUTORCC_OPTIONS --no-zstd)

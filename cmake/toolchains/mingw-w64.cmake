# Cross-builds the Qt-free part (the libraries, velmaro-cli.exe and their tests) for 64-bit
# Windows with Debian's MinGW-w64 compiler (package g++-mingw-w64-x86-64-posix). The programs are
# linked statically: they need no DLL besides Windows' own. The tests run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR), which ctest puts before each test program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMARO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMARO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMARO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMARO_MINGW_PREFIX}-windres)
set(CMAKE_STRIP ${VELMARO_MINGW_PREFIX}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELMARO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++-6.dll, libgcc_s or libwinpthread-1.dll beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# No interprocedural register allocation: with it GCC lets a caller keep values in registers that
# its own copy of an inline function (a template's, emitted in every object that uses it) leaves
# alone, but the linker keeps one copy of such a function for the whole program, perhaps another
# object's, which may use those registers. On Windows GCC takes every such copy for the caller's
# own; Qt's random numbers crashed a test program that way (its std::mt19937 was the test's).
# Qt is built with the same flag (scripts/build-qt-mingw.sh).
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

# Wine runs the test programs: Debian's wine package puts "wine" on the PATH, wine64 alone only
# /usr/lib/wine/wine64.
find_program(VELMARO_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(VELMARO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMARO_WINE})
endif()

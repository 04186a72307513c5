# Checks that every source file under SOURCE_DIR/src includes only its own layer and the layers
# below it, that the Qt-free layers include no Qt, and that only the platform layer includes the
# operating system's headers. (That only the write route writes data files is the compiler's to
# check: the raw writes of a record file are private.) Run as:
#   cmake -DSOURCE_DIR=<dir> -P layering.cmake
# Prints each wrong include as FILE:LINE and fails when there is any.

cmake_minimum_required(VERSION 3.22)

# Layers, lowest first; each may include itself and every folder listed for it.
set(allowed_platform platform)
set(allowed_records platform records)
set(allowed_settings platform records settings)
set(allowed_app platform records settings app)
set(allowed_exchange platform records exchange)
set(allowed_check platform records exchange check)
set(allowed_cli platform records settings exchange check cli)
set(allowed_ui platform records settings app ui)
set(allowed_editor platform records settings app ui editor)
set(allowed_player platform records settings app ui editor player)
set(allowed_team platform records settings app ui editor team)
set(allowed_browser platform records settings app ui editor exchange check browser)
set(allowed_history platform records settings app ui history)
set(allowed_transfer platform records settings app ui exchange transfer)
set(allowed_shell
    platform records settings app ui editor player team browser history transfer check shell)
set(qt_free platform records settings app exchange check cli)

# Headers of the operating system: every call to it goes through src/platform.
set(os_headers "unistd\\.h|fcntl\\.h|sys/[^>]+|dirent\\.h|pwd\\.h|[Ww]indows\\.h")

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(problems 0)
foreach(source IN LISTS sources)
    string(REGEX MATCH "^src/([^/]+)/" _ "${source}")
    set(layer "${CMAKE_MATCH_1}")
    if(NOT DEFINED allowed_${layer})
        message("${source}: the folder src/${layer} is not in the table of layers")
        math(EXPR problems "${problems} + 1")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(included "${CMAKE_MATCH_1}")
            if(included MATCHES "^ui_[^/]+\\.h$")
                continue() # a form of the same folder, made by uic
            endif()
            if(NOT included MATCHES "^([^/]+)/")
                message("${source}:${number}: #include \"${included}\" does not name its folder")
                math(EXPR problems "${problems} + 1")
                continue()
            endif()
            set(target "${CMAKE_MATCH_1}")
            if(NOT target IN_LIST allowed_${layer})
                message("${source}:${number}: src/${layer} may not include \"${included}\" "
                        "(a layer above it or beside it)")
                math(EXPR problems "${problems} + 1")
            endif()
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*)" AND layer IN_LIST qt_free)
            message("${source}:${number}: src/${layer} is Qt-free but includes <${CMAKE_MATCH_1}>")
            math(EXPR problems "${problems} + 1")
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(${os_headers})>"
               AND NOT layer STREQUAL "platform")
            message("${source}:${number}: includes <${CMAKE_MATCH_1}>: only src/platform calls "
                    "the operating system")
            math(EXPR problems "${problems} + 1")
        endif()
    endforeach()
endforeach()

if(problems GREATER 0)
    message(FATAL_ERROR "${problems} layering problem(s)")
endif()
list(LENGTH sources count)
message("layering: ${count} files checked, no problem")

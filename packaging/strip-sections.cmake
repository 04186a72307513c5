# Run by CPack once the programs are installed (and stripped) in its staging directory, before
# they are packed: removes the .comment and .note sections, which a stripped program keeps and
# does not need, as Debian's dh_strip does.
if(NOT CPACK_VELMARO_STRIP)
    return()
endif()
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program IN LISTS programs)
    execute_process(
        COMMAND ${CPACK_VELMARO_STRIP} --remove-section=.comment --remove-section=.note ${program}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Could not remove the .comment and .note sections of ${program}.")
    endif()
endforeach()

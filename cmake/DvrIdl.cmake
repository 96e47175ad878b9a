# The type library, the header and the GUID definitions, from server/DvrRange.idl.
# Included from the top directory: the model library compiles the GUID file
# and includes the header, and the DLL embeds the type library.

set(DVR_IDL "${PROJECT_SOURCE_DIR}/server/DvrRange.idl")
set(DVR_IDL_HEADER "${DVR_GEN_DIR}/DvrRange.h")
set(DVR_IDL_GUIDS  "${DVR_GEN_DIR}/DvrRange_i.c")
set(DVR_IDL_TLB    "${DVR_GEN_DIR}/DvrRange.tlb")

# widl runs in the source folder on the bare file name: it writes its input
# path into the header and the GUID file, which ship, and a path of the build
# machine has no place there. widl 7.0 also stamps the type library with the
# time it ran and offers no switch against it; ScrubTypeLibTime.cmake blanks
# that stamp in place, so equal sources give equal type libraries.
add_custom_command(
    OUTPUT ${DVR_IDL_HEADER} ${DVR_IDL_GUIDS} ${DVR_IDL_TLB}
    COMMAND ${DVR_WIDL} ${DVR_WIDL_FLAGS}
            -I/usr/include/wine/wine/windows
            -L${DVR_WINE_TLB_DIR}
            -h -H ${DVR_IDL_HEADER}
            -u -U ${DVR_IDL_GUIDS}
            -t -T ${DVR_IDL_TLB}
            DvrRange.idl
    COMMAND ${CMAKE_COMMAND} -DDVR_TLB=${DVR_IDL_TLB} -P ${PROJECT_SOURCE_DIR}/cmake/ScrubTypeLibTime.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/server
    DEPENDS ${DVR_IDL} ${PROJECT_SOURCE_DIR}/cmake/ScrubTypeLibTime.cmake
    COMMENT "widl ${DVR_ARCH}: DvrRange.h, DvrRange_i.c, DvrRange.tlb"
    VERBATIM)
add_custom_target(dvrrange_idl DEPENDS ${DVR_IDL_HEADER} ${DVR_IDL_GUIDS} ${DVR_IDL_TLB})


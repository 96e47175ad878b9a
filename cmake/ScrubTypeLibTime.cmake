# cmake -DDVR_TLB=<file> -P ScrubTypeLibTime.cmake
#   widl writes the time it ran into a type library's custom data twice: as
#   text ("Created by WIDL version N at <asctime>\n") and, right after it, as
#   a VT_UI4 of seconds since 1970. Both are overwritten in place (the text
#   with text of the same length, the number with 0), so the library's layout
#   is untouched and equal sources give equal bytes.
if(NOT DVR_TLB)
    message(FATAL_ERROR "DVR_TLB not set")
endif()
file(READ "${DVR_TLB}" hex HEX)
# "Created by WIDL version " then anything up to " at " (hex 20 61 74 20).
string(HEX "Created by WIDL version " marker)
string(FIND "${hex}" "${marker}" start)
if(start EQUAL -1)
    return()
endif()
string(SUBSTRING "${hex}" ${start} -1 tail)
string(FIND "${tail}" "20617420" at)
if(at EQUAL -1 OR at GREATER 64)
    return()
endif()
math(EXPR time_offset "(${start} + ${at} + 8) / 2")
string(HEX "(no build time recorded)" blank)
string(LENGTH "${blank}" blank_length)
if(NOT blank_length EQUAL 48)
    message(FATAL_ERROR "replacement text must be 24 characters")
endif()
# The VT_UI4 entry: alignment filler 57 57, type 13 00, then the 4 bytes.
math(EXPR after_text "(${time_offset} + 25) * 2")
string(SUBSTRING "${hex}" ${after_text} 32 next)
string(FIND "${next}" "57571300" entry)
set(number_offset "")
if(NOT entry EQUAL -1)
    math(EXPR even "${entry} % 2")
    if(even EQUAL 0)
        math(EXPR number_offset "${time_offset} + 25 + ${entry} / 2 + 4")
    endif()
endif()

# CMake writes text only: dd (coreutils) puts the bytes in place.
function(dvr_overwrite offset source)
    execute_process(
        COMMAND dd "of=${DVR_TLB}" bs=1 seek=${offset} conv=notrunc status=none
        INPUT_FILE "${source}"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not blank the build time in ${DVR_TLB}")
    endif()
endfunction()
set(blank_file "${DVR_TLB}.blank")
file(WRITE "${blank_file}" "(no build time recorded)")
dvr_overwrite(${time_offset} "${blank_file}")
if(number_offset)
    execute_process(COMMAND dd if=/dev/zero "of=${blank_file}" bs=4 count=1 status=none)
    dvr_overwrite(${number_offset} "${blank_file}")
endif()
file(REMOVE "${blank_file}")

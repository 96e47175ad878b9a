# Script mode: cmake -DDVR_OBJDUMP=<objdump> -DDVR_IMAGE=<file.dll|file.exe> -P CheckImports.cmake
# Fails when the image imports anything outside the Windows system DLLs below.
if(NOT DVR_OBJDUMP OR NOT DVR_IMAGE)
    message(FATAL_ERROR "CheckImports.cmake needs DVR_OBJDUMP and DVR_IMAGE")
endif()

execute_process(COMMAND ${DVR_OBJDUMP} -p ${DVR_IMAGE}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${DVR_OBJDUMP} -p ${DVR_IMAGE} failed (${rc})")
endif()

set(system_dlls
    kernel32 kernelbase ntdll user32 gdi32 advapi32 ole32 oleaut32 combase rpcrt4
    shlwapi shell32 msvcrt ucrtbase uuid version comctl32 comdlg32 ws2_32 bcrypt
    crypt32 secur32 userenv setupapi winmm imm32 propsys urlmon wininet)

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(bad "")
set(all "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    list(APPEND all "${dll}")
    string(REGEX REPLACE "\\.dll$" "" base "${lower}")
    if(base MATCHES "^api-ms-win-")
        continue()
    endif()
    list(FIND system_dlls "${base}" idx)
    if(idx EQUAL -1)
        list(APPEND bad "${dll}")
    endif()
endforeach()

if(bad)
    file(REMOVE "${DVR_IMAGE}")
    list(JOIN bad ", " bad_text)
    list(JOIN all ", " all_text)
    message(FATAL_ERROR
        "${DVR_IMAGE} imports non-system DLLs: ${bad_text}\n"
        "  all imports: ${all_text}\n"
        "  (link with -static -static-libgcc -static-libstdc++)")
endif()

# dvr_check_imports(<target>)
#   After <target> links, list the DLLs its PE image imports and fail the build
#   when one is not a system DLL (for example libgcc_s_*.dll, libstdc++-6.dll or
#   libwinpthread-1.dll). The image is deleted on failure so the next build relinks.
function(dvr_check_imports target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
                -DDVR_OBJDUMP=${DVR_OBJDUMP}
                -DDVR_IMAGE=$<TARGET_FILE:${target}>
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckImports.cmake
        VERBATIM)
endfunction()

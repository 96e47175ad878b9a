# Test helpers: GoogleTest from the system sources, one ctest entry per test
# executable, every entry run through Wine in the project's private prefix.
# Usage is documented at the top of tests/CMakeLists.txt.

# --- GoogleTest (Debian's /usr/src/googletest), built once per build tree ----
set(DVR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS "${DVR_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${DVR_GTEST_SOURCE_DIR} (run make deps)")
endif()
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(INSTALL_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${DVR_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# --- Environment of every test ----------------------------------------------
set(DVR_WINE "${CMAKE_CROSSCOMPILING_EMULATOR}")
# ctest runs "<wine-run.sh> <wine loader> <program> ..." (see tools/wine-run.sh).
find_program(DVR_BASH bash REQUIRED)
set(DVR_WINE_RUN ${DVR_BASH} "${PROJECT_SOURCE_DIR}/tools/wine-run.sh")
set(DVR_WINEDEBUG "-all" CACHE STRING "WINEDEBUG for test runs")
set(DVR_TEST_TIMEOUT 300 CACHE STRING "Default per-test timeout in seconds")

# dvr_winpath(<out-var> <unix-path>): the path as Windows programs under Wine see
# it through the Z: drive (/ is mapped to Z:\).
function(dvr_winpath out path)
    string(REPLACE "/" "\\" win "${path}")
    set(${out} "Z:${win}" PARENT_SCOPE)
endfunction()

dvr_winpath(DVR_DIST_DIR_W   "${DVR_DIST_DIR}")
dvr_winpath(DVR_BUILD_DIR_W  "${CMAKE_BINARY_DIR}")
dvr_winpath(DVR_SOURCE_DIR_W "${PROJECT_SOURCE_DIR}")

# ';' inside an ENVIRONMENT entry has to be escaped, it separates list items.
set(DVR_TEST_ENV
    "WINEPREFIX=${DVR_WINEPREFIX}"
    "WINEDEBUG=${DVR_WINEDEBUG}"
    "WINEDLLOVERRIDES=mscoree,mshtml=\\;winedbg.exe=d"
    "DVR_ARCH=${DVR_ARCH}"
    "DVR_DIST_DIR=${DVR_DIST_DIR_W}"
    "DVR_DLL=${DVR_DIST_DIR_W}\\DvrRange.dll"
    "DVR_TLB=${DVR_BUILD_DIR_W}\\DvrRange.tlb"
    "DVR_BUILD_DIR=${DVR_BUILD_DIR_W}"
    "DVR_SOURCE_DIR=${DVR_SOURCE_DIR_W}")

function(_dvr_test_properties name timeout)
    if(NOT timeout)
        set(timeout ${DVR_TEST_TIMEOUT})
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${DVR_TEST_ENV}"
        TIMEOUT ${timeout})
endfunction()

# dvr_add_test(<name> [SOURCES] <src>... [LIBS <lib>...] [ARGS <arg>...]
#              [TIMEOUT <seconds>] [NO_MAIN])
function(dvr_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;ARGS")
    set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    if(NOT sources)
        message(FATAL_ERROR "dvr_add_test(${name}): no sources")
    endif()

    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE dvrrange_server ${T_LIBS})
    if(TARGET dvr_test_support)
        target_link_libraries(${name} PRIVATE dvr_test_support)
    endif()
    if(T_NO_MAIN)
        target_link_libraries(${name} PRIVATE gtest)
    elseif(DVR_TEST_MAIN)
        target_link_libraries(${name} PRIVATE ${DVR_TEST_MAIN})
    else()
        target_link_libraries(${name} PRIVATE gtest_main)
    endif()
    # Tests may load or register the built DLL from dist/<arch>.
    if(TARGET dvrrange_dist)
        add_dependencies(${name} dvrrange_dist)
    endif()
    dvr_check_imports(${name})

    add_test(NAME ${name}
             COMMAND ${DVR_WINE_RUN} ${DVR_WINE} $<TARGET_FILE:${name}> ${T_ARGS}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    _dvr_test_properties(${name} "${T_TIMEOUT}")
endfunction()

# dvr_add_script_test(<name> <program> [<arg>...])
#   Runs "<wine loader of this arch> <program> <arg>..." as one ctest entry,
#   e.g. dvr_add_script_test(vbs_bag cscript //nologo ${DVR_SOURCE_DIR_W}\\tests\\bag.vbs)
#   Paths handed to Windows programs should be Windows paths (dvr_winpath).
function(dvr_add_script_test name)
    if(ARGC LESS 2)
        message(FATAL_ERROR "dvr_add_script_test(${name}): no command")
    endif()
    add_test(NAME ${name} COMMAND ${DVR_WINE_RUN} ${DVR_WINE} ${ARGN}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    _dvr_test_properties(${name} "")
endfunction()

# Cross toolchain for the 64-bit build (build/x64): mingw-w64 with posix threads,
# test executables run through the 64-bit Wine loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DVR_ARCH   x64)
set(DVR_TRIPLE x86_64-w64-mingw32)
# processorArchitecture of the assembly manifest
set(DVR_MANIFEST_ARCH amd64)

set(CMAKE_C_COMPILER   ${DVR_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DVR_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${DVR_TRIPLE}-windres)

# Type library compiler and the directory holding stdole2.tlb for importlib().
set(DVR_WIDL          ${DVR_TRIPLE}-widl)
set(DVR_WIDL_FLAGS    -m64)
set(DVR_WINE_TLB_DIR  /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
set(DVR_OBJDUMP       ${DVR_TRIPLE}-objdump)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

set(CMAKE_FIND_ROOT_PATH /usr/${DVR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

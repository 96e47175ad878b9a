# Cross toolchain for the 32-bit build (build/x86): mingw-w64 with posix threads,
# test executables run through the 32-bit Wine loader (WoW64 inside the shared 64-bit prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(DVR_ARCH   x86)
set(DVR_TRIPLE i686-w64-mingw32)
# processorArchitecture of the assembly manifest
set(DVR_MANIFEST_ARCH x86)

set(CMAKE_C_COMPILER   ${DVR_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DVR_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${DVR_TRIPLE}-windres)

# Type library compiler and the directory holding stdole2.tlb for importlib().
set(DVR_WIDL          ${DVR_TRIPLE}-widl)
set(DVR_WIDL_FLAGS    -m32)
set(DVR_WINE_TLB_DIR  /usr/lib/i386-linux-gnu/wine/i386-windows)
set(DVR_OBJDUMP       ${DVR_TRIPLE}-objdump)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)

set(CMAKE_FIND_ROOT_PATH /usr/${DVR_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

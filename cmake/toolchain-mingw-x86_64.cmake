# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model).
# This is the build that runs under Wine here; the plug-in itself is made
# for 32-bit hosts (toolchain-mingw-i686.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNWICK_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Cross-build for 32-bit Windows with Debian's mingw-w64 (POSIX thread model):
# the plug-in as the 32-bit editor loads it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNWICK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The native suite as 32-bit Linux code (x86_64 Debian with multilib and the
# i386 libraries of multiarch): the core then runs with 32-bit pointers and
# sizes, as the 32-bit plug-in does. The tests run directly, not emulated.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# pkg-config finds the i386 .pc files only, and first those of
# TARNWICK_PKG_CONFIG_DIR (scripts/test writes one there for libgit2, whose
# i386 -dev package cannot be installed beside the amd64 one). The check
# keeps the compiler checks, which read this file too, from changing it.
if(DEFINED TARNWICK_PKG_CONFIG_DIR)
  set(ENV{PKG_CONFIG_LIBDIR} "${TARNWICK_PKG_CONFIG_DIR}:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()

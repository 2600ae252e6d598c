# Cross build for a big-endian 64-bit target (s390x), run under qemu-user; see scripts/check-big-endian.
# NORDA_TARGET_SYSROOT holds the target's libraries and headers unpacked from its Debian packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT NORDA_TARGET_SYSROOT)
    set(NORDA_TARGET_SYSROOT "$ENV{NORDA_TARGET_SYSROOT}")
endif()
if(NOT NORDA_TARGET_SYSROOT)
    message(FATAL_ERROR "set NORDA_TARGET_SYSROOT to the unpacked s390x libraries")
endif()
# Try-compiles see the same variable.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORDA_TARGET_SYSROOT)

# The cross compiler brings its own C library; the sysroot adds only the other libraries' headers.
set(_norda_inc "-isystem ${NORDA_TARGET_SYSROOT}/usr/include -isystem ${NORDA_TARGET_SYSROOT}/usr/include/s390x-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_norda_inc}")
set(CMAKE_CXX_FLAGS_INIT "${_norda_inc}")
# The programs name the sysroot's loader and libraries by absolute path, so that the emulator needs no
# path prefix (-L): with one, it would show the programs the sysroot in place of "/", and a program that
# walks a path from "/" by descriptors would find nothing of the real tree. RPATH rather than RUNPATH,
# so that the libraries' own dependencies come from the sysroot too.
set(_norda_libdirs "${NORDA_TARGET_SYSROOT}/lib/s390x-linux-gnu:${NORDA_TARGET_SYSROOT}/usr/lib/s390x-linux-gnu")
set(_norda_lib "-L${NORDA_TARGET_SYSROOT}/usr/lib/s390x-linux-gnu -L${NORDA_TARGET_SYSROOT}/lib/s390x-linux-gnu -Wl,-rpath-link,${NORDA_TARGET_SYSROOT}/usr/lib/s390x-linux-gnu -Wl,-rpath-link,${NORDA_TARGET_SYSROOT}/lib/s390x-linux-gnu -Wl,--dynamic-linker=${NORDA_TARGET_SYSROOT}/lib/s390x-linux-gnu/ld64.so.1 -Wl,--disable-new-dtags -Wl,-rpath,${_norda_libdirs}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_norda_lib}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_norda_lib}")

set(CMAKE_FIND_ROOT_PATH ${NORDA_TARGET_SYSROOT} /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${NORDA_TARGET_SYSROOT}/usr/lib/s390x-linux-gnu/pkgconfig:${NORDA_TARGET_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${NORDA_TARGET_SYSROOT}")

# Test binaries (GoogleTest discovery and runs) go through the emulator; G_SLICE is the emulator's own
# setting (see scripts/check-big-endian), not the tested program's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -U G_SLICE)

# Cross build for the 32-bit ARM hard-float target (Cortex-A9) with Debian's armhf toolchain
# and multiarch libraries; the tests run under user-mode emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ADDONS_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ADDONS_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ADDONS_ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ADDONS_ARMHF_TRIPLET})

# The target's C library has a 64-bit time_t and off_t: give the structures the same layout.
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-a9 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
# -Wno-psabi: the notes on a parameter-passing change of GCC 7.1 concern no interface here.
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-a9 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

# Libraries, headers and package files are looked up in the armhf multiarch directories
# (CMAKE_LIBRARY_ARCHITECTURE) and the cross toolchain's root; a lookup with a path of its own
# (as the mail plug-in's) must keep the build machine's /usr/lib out itself.
set(CMAKE_FIND_ROOT_PATH /usr/${ADDONS_ARMHF_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ADDONS_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Packages that cannot be installed beside their native twins (scripts/install-deps armhf).
get_filename_component(ADDONS_ARMHF_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/armhf-sysroot ABSOLUTE)

# ctest runs every test program, and gtest's discovery, through the emulator. The programs
# load the multiarch C library (libc6:armhf) with its own loader: the cross toolchain's copy
# under /usr/arm-linux-gnueabihf is of another build, and its loader paired with the multiarch
# libc.so.6 crashes every child of fork.
find_program(ADDONS_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ADDONS_QEMU_ARM} -L /)

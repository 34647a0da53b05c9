# SPDX-License-Identifier: MIT
# Cross-compiles for another Linux architecture with Debian's cross compilers and runs the
# built programs under qemu's user-mode emulator, with the target's libraries from the cross
# compiler's own tree. Included by one small toolchain file per architecture, which sets
# KALDREX_CROSS_TRIPLET, the GNU triplet, and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KALDREX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KALDREX_CROSS_TRIPLET}-g++)

set(KALDREX_CROSS_ROOT /usr/${KALDREX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${KALDREX_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# binfmt_misc may not hand foreign programs to qemu on its own, so every program of the
# build runs through the emulator explicitly.
find_program(KALDREX_QEMU NAMES qemu-${KALDREX_QEMU_ARCH} NO_CMAKE_FIND_ROOT_PATH)
if(KALDREX_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KALDREX_QEMU} -L ${KALDREX_CROSS_ROOT})
endif()

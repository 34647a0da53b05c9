# SPDX-License-Identifier: MIT
# 64-bit big-endian IBM Z Linux (Debian's s390x), tested under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KALDREX_CROSS_TRIPLET s390x-linux-gnu)
set(KALDREX_QEMU_ARCH s390x)
set(KALDREX_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

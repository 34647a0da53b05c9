# SPDX-License-Identifier: MIT
# 64-bit Arm Linux (Debian's arm64), tested under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KALDREX_CROSS_TRIPLET aarch64-linux-gnu)
set(KALDREX_QEMU_ARCH aarch64)
set(KALDREX_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)

# SPDX-License-Identifier: MIT
# 64-bit ARM Linux with Debian's cross compilers; qemu-user runs the results, with the target's
# own C library as the root of its dynamic loader. No binfmt registration is needed: every
# program the build or the tests start goes through the emulator (see tests/support).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KAVRA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KAVRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KAVRA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KAVRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${KAVRA_CROSS_TRIPLE})

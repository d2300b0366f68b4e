# SPDX-License-Identifier: MIT
# x86_64 Linux on musl, with Debian's musl-gcc, which puts musl's headers, start-up files and C
# library in place of glibc's. The library's C++ sources include no header of the C++ library,
# so g++ compiles them the same way, through musl-gcc (cmake/musl-g++); Debian has no C++
# library built for musl, so the programs that need one (GoogleTest, the tools, the demo) are
# left out (KAVRA_CXX_LIBRARY) and the tests are C hosts. Programs run natively through musl's
# loader.
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/musl-g++)
# No program is linked with the C++ library, so the compiler check only compiles.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KAVRA_CXX_LIBRARY OFF CACHE BOOL "" FORCE)
set(KAVRA_MUSL ON)

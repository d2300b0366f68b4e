# SPDX-License-Identifier: MIT
# The body of both mingw-w64 toolchain files, for the CMAKE_SYSTEM_PROCESSOR they set: the
# posix-threads compilers (so std::mutex exists), windres, and the target's own root for
# libraries and headers; Wine runs the results.
set(CMAKE_SYSTEM_NAME Windows)
set(KAVRA_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVRA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KAVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(KAVRA_OBJDUMP ${KAVRA_MINGW_TRIPLE}-objdump)

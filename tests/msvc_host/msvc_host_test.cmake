# SPDX-License-Identifier: MIT
# Builds host.c as Microsoft's compiler would (clang in its MSVC mode, lld-link, no C runtime),
# links it through kavra.lib only, and runs it beside kavra.dll.
# Run as: cmake -DCLANG=... -DLLD_LINK=... -DTARGET=<arch>-pc-windows-msvc -DSYSTEM_INCLUDE=...
#         -DSOURCE_DIR=... -DLIB=kavra.lib -DDLL=kavra.dll -DEMULATOR=... -DWORK=... -P
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

# The Windows headers come from mingw-w64; only <winerror.h> is needed.
run(${CLANG} --target=${TARGET} -ffreestanding -isystem ${SYSTEM_INCLUDE} -I${SOURCE_DIR}/include
    -Wall -Wextra -Werror -c ${SOURCE_DIR}/tests/msvc_host/host.c -o host.obj)
run(${LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib /out:host.exe host.obj ${LIB})
file(COPY ${DLL} DESTINATION ${WORK})
# The exit status is the number of the first call that misbehaved.
run(${EMULATOR} ${WORK}/host.exe)
message(STATUS "a Microsoft-ABI host linked through kavra.lib runs")

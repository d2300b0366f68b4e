# SPDX-License-Identifier: MIT
# Compiles files with and without the force-included header and its wrapped headers: the
# macros the C library's headers define (and so what they declare, which the feature-test
# macros decide) must be the same, less kavra's own, and a file that forgets <stdlib.h> must
# get the same diagnostics and the same result.
#   cmake -DCC=... -DCXX=... -DINCLUDE=... -DSOURCE_DIR=... -DWORK=... -P same_preprocessing.cmake
set(tracked -include kavra/track.h -I${INCLUDE}/kavra/track -I${INCLUDE})
file(MAKE_DIRECTORY ${WORK})

function(macros compiler file out)
    execute_process(COMMAND ${compiler} -E -dM ${ARGN} ${SOURCE_DIR}/${file} RESULT_VARIABLE rc OUTPUT_VARIABLE text
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${file} does not preprocess (${ARGN}):\n${err}")
    endif()
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    list(FILTER lines EXCLUDE REGEX "KAVRA_|kavra_|^#define (malloc|calloc|realloc|free|strdup|strndup|_strdup|aligned_alloc|posix_memalign|_aligned_malloc|_aligned_free)[ (]")
    list(SORT lines)
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

foreach(file gnu_source.c posix_source.c no_feature_macro.c cxx_headers.cpp)
    set(compiler ${CC})
    if(file MATCHES "cpp$")
        set(compiler ${CXX})
    endif()
    if(file STREQUAL "posix_source.c" AND WIN32_TARGET)
        continue()
    endif()
    macros(${compiler} ${file} plain)
    macros(${compiler} ${file} with ${tracked})
    if(NOT plain STREQUAL with)
        set(only_plain ${plain})
        list(REMOVE_ITEM only_plain ${with})
        set(only_with ${with})
        list(REMOVE_ITEM only_with ${plain})
        message(FATAL_ERROR "${file}: the header changes the C library's macros\nwithout only: ${only_plain}\nwith only: ${only_with}")
    endif()
endforeach()

foreach(variant plain with)
    set(flags "")
    if(variant STREQUAL with)
        set(flags ${tracked})
    endif()
    execute_process(COMMAND ${CC} -std=c99 -Wall -fsyntax-only ${flags} forgets_stdlib.c
                    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc_${variant} ERROR_VARIABLE err_${variant})
endforeach()
if(NOT rc_plain EQUAL rc_with OR NOT err_plain STREQUAL err_with)
    message(FATAL_ERROR "forgets_stdlib.c: without kavra (${rc_plain}):\n${err_plain}\nwith (${rc_with}):\n${err_with}")
endif()
if(NOT err_plain MATCHES "malloc")
    message(FATAL_ERROR "forgets_stdlib.c: the compiler said nothing of malloc:\n${err_plain}")
endif()

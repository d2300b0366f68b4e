# SPDX-License-Identifier: MIT
# Compiles compile_fail.cpp once per case: the control must compile, every other case must
# fail, with the message given for it when there is one.
#   cmake -DCXX=... -DSOURCE=... -DINCLUDE=... [-DFLAGS=...] -P compile_fail.cmake
set(cases "0|" "1|cannot be tracked" "2|kavra::allocator<int>::allocator\\(\\)" "3|cannot be tracked" "4|cannot be tracked" "5|")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
foreach(c IN LISTS cases)
    string(REPLACE "|" ";" pieces "${c}")
    list(GET pieces 0 n)
    list(LENGTH pieces len)
    set(message "")
    if(len GREATER 1)
        list(GET pieces 1 message)
    endif()
    foreach(std 17 20)
        execute_process(COMMAND ${CXX} -std=c++${std} -fsyntax-only -Wall -Wextra -pedantic ${flags} -I${INCLUDE}
                                -DKAVRA_CASE=${n} ${SOURCE}
                        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(n EQUAL 0)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "the control case does not compile as C++${std}:\n${err}")
            endif()
            # The header must not need run-time type information, as hosts may build without it.
            execute_process(COMMAND ${CXX} -std=c++${std} -fsyntax-only -fno-rtti -Wall -Wextra -pedantic ${flags}
                                    -I${INCLUDE} -DKAVRA_CASE=0 ${SOURCE}
                            RESULT_VARIABLE rc ERROR_VARIABLE err)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "the control case does not compile as C++${std} without RTTI:\n${err}")
            endif()
        elseif(rc EQUAL 0)
            message(FATAL_ERROR "case ${n} compiled as C++${std}, and must not")
        elseif(message AND NOT err MATCHES "${message}")
            message(FATAL_ERROR "case ${n} failed as C++${std} without saying \"${message}\":\n${err}")
        endif()
    endforeach()
endforeach()

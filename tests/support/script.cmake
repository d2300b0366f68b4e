# SPDX-License-Identifier: MIT
# For test scripts run with cmake -P.

# run(<command> <arg>...): the command must succeed; its standard output is left in last_output,
# its standard error in last_error.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
    set(last_error "${err}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...): a failed condition is reported, and the script goes on.
function(expect what)
    if(NOT (${ARGN}))
        message(SEND_ERROR "${what}")
    endif()
endfunction()

# SPDX-License-Identifier: MIT
# "-- PROGRAM" on Linux at its edges: a descendant that keeps standard error open does not hold
# the run up once the program ended; SIGINT and SIGTERM sent to the tool alone are passed on
# to the program, which is waited for, and what it wrote is still read; --timeout ends a
# program that hangs. Each run is bounded, so a tool that hangs fails here instead of
# stalling the test run. Expects REPORT and WORK.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# One record as the library writes it, for printf in the shell.
set(record "printf 'a.c(1) Addr 0x00001000 size 0\\r\\n' >&2")

function(expect what)
    if(NOT (${ARGN}))
        message(SEND_ERROR "${what}")
    endif()
endfunction()

# A daemon the program starts keeps the pipe open for ten minutes; its own output goes elsewhere.
execute_process(COMMAND "${REPORT}" -- sh -c "sleep 600 >/dev/null & echo $! > daemon.pid; ${record}"
    WORKING_DIRECTORY "${WORK}" TIMEOUT 120
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXISTS "${WORK}/daemon.pid")
    file(STRINGS "${WORK}/daemon.pid" daemon)
    execute_process(COMMAND kill ${daemon})
endif()
expect("a daemon holding stderr: exit ${status}, expected 1\n${err}" status STREQUAL "1")
expect("a daemon holding stderr:\n${out}" out STREQUAL "1 block, 0 bytes leaked at 1 site\na.c:1: 1 block, 0 bytes\n")

# The signal goes to the tool alone; the program writes its record, then waits to be ended.
foreach(sig TERM INT)
    file(REMOVE "${WORK}/child.pid" "${WORK}/alive")
    execute_process(COMMAND sh -c "
        '${REPORT}' -- sh -c \"${record}; echo \\$\\$ > child.pid; exec sleep 600\" > out.txt 2> err.txt &
        tool=$!
        while [ ! -s child.pid ]; do sleep 0.05; done
        kill -${sig} $tool
        wait $tool
        echo $? > status.txt
        if kill -0 $(cat child.pid) 2>/dev/null; then touch alive; kill -KILL $(cat child.pid); fi"
        WORKING_DIRECTORY "${WORK}" TIMEOUT 120 RESULT_VARIABLE shell)
    file(READ "${WORK}/status.txt" status)
    file(READ "${WORK}/out.txt" out)
    file(READ "${WORK}/err.txt" err)
    string(STRIP "${status}" status)
    expect("SIG${sig}: the shell ended with ${shell}" shell STREQUAL "0")
    expect("SIG${sig}: exit ${status}, expected 4 (interrupted)\n${err}" status STREQUAL "4")
    expect("SIG${sig}: the program was left running" NOT EXISTS "${WORK}/alive")
    expect("SIG${sig}: what arrived was not reported:\n${out}" out MATCHES "^1 block, 0 bytes leaked at 1 site\n")
    expect("SIG${sig}: stderr:\n${err}" err MATCHES "kavra-report: interrupted by SIG${sig} [^\n]*passed on to the program"
        AND err MATCHES "sh was killed by SIG${sig}[^\n]*its leak report may be incomplete")
endforeach()

execute_process(COMMAND "${REPORT}" --timeout 1 -- sh -c "${record}; exec sleep 600"
    WORKING_DIRECTORY "${WORK}" TIMEOUT 120
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("--timeout: exit ${status}, expected 3\n${err}" status STREQUAL "3")
expect("--timeout: stderr:\n${err}" err MATCHES "sh did not end within the timeout and was killed. its leak report may be incomplete")
expect("--timeout: what arrived was not reported:\n${out}" out MATCHES "^1 block, 0 bytes leaked at 1 site\n")

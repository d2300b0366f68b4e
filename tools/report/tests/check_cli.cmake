# Drives the built kavra-report end to end (through the emulator when
# cross-built): real files, standard input, exit statuses.
# Expects REPORT, EMULATOR ('|'-separated), DATA and WORK.

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${DATA}/sample.log" "${DATA}/known.txt" "${DATA}/malformed.log" DESTINATION "${WORK}")

# run(<expected status> [INPUT file] ARGS ...) leaves OUT and ERR set.
function(run expected)
    cmake_parse_arguments(RUN "" "INPUT" "ARGS" ${ARGN})
    set(input)
    if(RUN_INPUT)
        set(input INPUT_FILE "${WORK}/${RUN_INPUT}")
    endif()
    execute_process(COMMAND ${emulator} "${REPORT}" ${RUN_ARGS}
        WORKING_DIRECTORY "${WORK}" ${input}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status STREQUAL expected)
        message(SEND_ERROR "kavra-report ${RUN_ARGS}: exit ${status}, expected ${expected}\n${err}")
    endif()
    set(OUT "${out}" PARENT_SCOPE)
    set(ERR "${err}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...)
function(expect what)
    if(NOT (${ARGN}))
        message(SEND_ERROR "${what}")
    endif()
endfunction()

run(1 ARGS sample.log)
file(READ "${DATA}/sample.expected" expected)
expect("text output differs from sample.expected:\n${OUT}" OUT STREQUAL expected)

run(1 INPUT sample.log ARGS --format json)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    string(JSON blocks GET "${OUT}" totals blocks)
    string(JSON bytes GET "${OUT}" sites 0 allocations 0 bytes)
    expect("json totals.blocks is ${blocks}" blocks EQUAL 5)
    expect("json first block bytes ${bytes}" bytes STREQUAL 48656c6c6f2c20776f726c6421000000deadbeef)
else()
    expect("json output:\n${OUT}" OUT MATCHES "\"blocks\": 5")
endif()

run(1 ARGS --format=sarif sample.log)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    string(JSON version GET "${OUT}" version)
    string(JSON driver GET "${OUT}" runs 0 tool driver name)
    string(JSON results LENGTH "${OUT}" runs 0 results)
    expect("sarif version ${version}" version STREQUAL 2.1.0)
    expect("sarif driver ${driver}" driver STREQUAL kavra-report)
    expect("sarif has ${results} results" results EQUAL 4)
endif()

run(0 ARGS --baseline known.txt sample.log)
expect("baseline run:\n${OUT}" OUT MATCHES "^5 blocks, 27 bytes leaked at 4 sites \\(0 new, 4 known\\)")

run(1 ARGS --write-baseline written.txt --dump-bytes 0 sample.log)
run(0 INPUT sample.log ARGS --baseline written.txt -)

run(2 ARGS malformed.log)
set(nothing "")
expect("malformed report printed output:\n${OUT}" OUT STREQUAL nothing)
expect("malformed report error:\n${ERR}" ERR MATCHES "malformed.log:2: error: report ends inside")

run(2 ARGS missing.log)
expect("missing file error:\n${ERR}" ERR MATCHES "cannot read missing.log")

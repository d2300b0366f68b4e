# SPDX-License-Identifier: MIT
# Runs the C host's scenarios and compares each one's standard error, where the report goes,
# with the report the host expected, and its standard output with its verdict.
# Run as: cmake -DHOST=... -DHOST_LINKED=... -DLIBRARY=... -DDLCLOSE=... -DEMULATOR=... -DWORK=... -P
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")

# scenario(<name> <verdict> <program> <arg>...): the program must exit 0 with the verdict as
# its standard output; with an "@expected" argument, its standard error must be what it wrote
# there, and without one, empty.
function(scenario name verdict program)
    set(args ${ARGN})
    set(expected "${WORK}/${name}.expected")
    list(TRANSFORM args REPLACE "^@expected$" "${expected}")
    # Standard error goes to a file, read back in hex: CMake's text reads drop carriage returns.
    set(got "${WORK}/${name}.stderr")
    execute_process(COMMAND ${emulator} ${program} ${args} WORKING_DIRECTORY "${WORK}" TIMEOUT 300
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_FILE "${got}")
    file(READ "${got}" err)
    if(NOT rc STREQUAL "0")
        list(APPEND failures "${name}: exit ${rc}\n${out}${err}")
    elseif(NOT out STREQUAL "${verdict}\n")
        list(APPEND failures "${name}: said '${out}', expected '${verdict}'")
    endif()
    if(NOT EXISTS "${expected}")
        file(WRITE "${expected}" "")
    endif()
    file(READ "${expected}" want_hex HEX)
    file(READ "${got}" got_hex HEX)
    if(NOT got_hex STREQUAL want_hex)
        file(READ "${expected}" want)
        list(APPEND failures "${name}: standard error (${got}) differs from the expected report (${expected})\n--- expected\n${want}\n--- got\n${err}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

scenario(unload "${DLCLOSE}" "${HOST}" unload "${LIBRARY}" @expected)
scenario(fork "fork: 20 children ok" "${HOST}" fork "${LIBRARY}")
scenario(layout "layout: ok" "${HOST_LINKED}" layout @expected)

if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}")
endif()

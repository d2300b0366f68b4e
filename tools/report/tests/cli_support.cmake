# SPDX-License-Identifier: MIT
# Running the built kavra-report from a test script: expects `emulator` (a list, empty when
# native) and WORK, where it runs.

# Patterns are CMake lists on the way in: write "." for a ";".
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

# program_commands(): HOST and CHILD as commands for "-- PROGRAM". A program of a cross-built
# Linux target cannot be started by the emulated kavra-report unless the system hands foreign
# programs to the emulator: the emulator runs it then, and it is the emulator that kavra-report
# names (child_name); it may also say on the program's standard error how the program ended
# (emulator_note).
macro(program_commands)
    set(program_emulator)
    set(child_name "capture_child(\\.exe)?")
    set(emulator_note "")
    if(PROGRAM_EMULATOR)
        string(REPLACE "|" ";" program_emulator "${PROGRAM_EMULATOR}")
        list(GET program_emulator 0 child_name)
        set(emulator_note "[^\n]*")
    endif()
    set(HOST ${program_emulator} "${HOST}")
    set(CHILD ${program_emulator} "${CHILD}")
endmacro()

# SPDX-License-Identifier: MIT
# kavra-report's text output for file names full of terminal controls (C0, DEL, and C1 as
# UTF-8 and as raw bytes), shown to a headless terminal emulator: it must run none of them.
# Expects REPORT, EMULATOR ('|'-separated), NODE, CHECKER (term_check.js, beside its
# node_modules), DATA and WORK.

string(REPLACE "|" ";" emulator "${EMULATOR}")
get_filename_component(checker_dir "${CHECKER}" DIRECTORY)
if(NOT NODE OR NOT EXISTS "${checker_dir}/node_modules/@xterm/headless")
    message(FATAL_ERROR "the terminal emulator is not installed (node: '${NODE}'); run scripts/bootstrap.sh")
endif()
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${emulator} "${REPORT}" "${DATA}/c1-controls.log"
    RESULT_VARIABLE status OUTPUT_FILE "${WORK}/c1-controls.out" ERROR_VARIABLE err)
if(NOT status STREQUAL "1")
    message(FATAL_ERROR "kavra-report: exit ${status}, expected 1\n${err}")
endif()
execute_process(COMMAND "${NODE}" "${CHECKER}" "${WORK}/c1-controls.out" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the terminal ran what kavra-report wrote:\n${out}")
endif()

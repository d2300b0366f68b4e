# SPDX-License-Identifier: MIT
# The header's macros record their call sites, and with KAVRA_NO_TRACKING record nothing: the
# tracked macro host's report has four header lines, each naming macro_host.c and ending in a
# carriage return and a line feed; the untracked one's report is empty.
# Run as: cmake -DTRACKED=... -DUNTRACKED=... -DWORK=... -P
file(MAKE_DIRECTORY "${WORK}")
# Standard error goes to a file, read back in hex: CMake's text reads drop carriage returns.
execute_process(COMMAND ${TRACKED} RESULT_VARIABLE rc ERROR_FILE "${WORK}/tracked.stderr")
file(READ "${WORK}/tracked.stderr" err)
file(READ "${WORK}/tracked.stderr" hex HEX)
string(REGEX MATCHALL "macro_host\\.c\\([0-9]+\\) Addr 0x[0-9a-f]+ size [0-9]+\n" headers "${err}")
list(LENGTH headers nHeaders)
# " size " and decimal digits, then "\r\n".
string(REGEX MATCHALL "2073697a6520(3[0-9])+0d0a" ends "${hex}")
list(LENGTH ends nEnds)
if(NOT rc STREQUAL "0" OR NOT nHeaders EQUAL 4 OR NOT nEnds EQUAL 4)
    message(FATAL_ERROR "tracked macro host: exit ${rc}, ${nHeaders} leaks (${nEnds} ending in CR LF) instead of 4\n${err}")
endif()
execute_process(COMMAND ${UNTRACKED} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "untracked macro host: exit ${rc}, report:\n${err}")
endif()

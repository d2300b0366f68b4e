# SPDX-License-Identifier: MIT
# kavra_track(<target>): every C and C++ file of <target> is compiled with kavra/track.h
# force-included, so its malloc, calloc, realloc, strdup and the rest are recorded at their own
# lines, and <target> links the library. No source file changes.
#
# KAVRA_TRACKING (ON by default) is the one switch for an untracked build of the same tree:
# OFF, the files are compiled with KAVRA_NO_TRACKING and without the force-include, so they
# are the program's own calls again, and <target> links only the library.
set(KAVRA_TRACKING ON CACHE BOOL "Record the allocation calls of targets passed to kavra_track()")

function(kavra_track target)
    if(KAVRA_TRACKING)
        target_link_libraries(${target} PRIVATE kavra::kavra_track)
    else()
        target_compile_definitions(${target} PRIVATE KAVRA_NO_TRACKING)
        target_link_libraries(${target} PRIVATE kavra::kavra)
    endif()
endfunction()

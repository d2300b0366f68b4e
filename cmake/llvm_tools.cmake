# SPDX-License-Identifier: MIT
# kavra_find_llvm_tool(<var> <tool>): finds an LLVM tool by its plain name or a versioned one,
# newest first (Debian installs them as <tool>-<version>), into the cache variable <var>;
# fails the configuration naming the tool when none is found.
function(kavra_find_llvm_tool var tool)
    set(names ${tool})
    foreach(v RANGE 20 14 -1)
        list(APPEND names ${tool}-${v})
    endforeach()
    find_program(${var} NAMES ${names})
    if(NOT ${var})
        message(FATAL_ERROR "${tool} not found (scripts/bootstrap.sh installs it)")
    endif()
endfunction()

# SPDX-License-Identifier: MIT
# Lists what the built module really exports (and on Windows imports) and compares it with
# the export table hosts rely on, what it imports or needs, and that it carries no debug
# sections once stripped (STRIPPED), or that it has them (DEBUG_INFO).
# Run as: cmake -DMODULE=... (-DOBJDUMP=... | -DNM=... -DREADELF=... [-DLIBC=...]) [-DSTRIPPED=ON | -DDEBUG_INFO=ON] -P
cmake_minimum_required(VERSION 3.25)
set(expected
    "1 _kavra00" "2 _kavra01" "3 _kavra02" "4 _kavra03" "5 _kavra06" "6 _kavra07" "7 _kavra10"
    "8 _kavra11" "9 _kavra04" "10 _kavra05" "11 _kavra08" "12 _kavra09" "13 _kavra12" "14 _kavra13"
    "15 _kavra14" "16 _kavra15" "17 _kavra16" "18 _kavra17" "19 _kavra18" "20 _kavra19")
set(failures "")

if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p -h ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
    endif()
    string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${dump}")
    set(base ${CMAKE_MATCH_1})
    # [Ordinal/Name Pointer] Table: "[ index] name", where ordinal = index + base.
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)+)" _ "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${CMAKE_MATCH_1}")
    set(actual "")
    foreach(row IN LISTS rows)
        string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" _ "${row}")
        math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
        list(APPEND actual "${ordinal} ${CMAKE_MATCH_2}")
    endforeach()
    # Export Address Table: "[ i] +base[ ordinal] rva Export RVA".
    string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-f]+ Export RVA" eat "${dump}")
    list(LENGTH eat nEat)
    list(REMOVE_DUPLICATES eat)
    if(NOT nEat EQUAL 20)
        list(APPEND failures "export address table has ${nEat} entries, not 20")
    endif()
    foreach(entry IN LISTS eat)
        string(REGEX MATCH "\\+base\\[ *([0-9]+)\\] ([0-9a-f]+)" _ "${entry}")
        set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endforeach()
    if(NOT rva_13 STREQUAL rva_11 OR NOT rva_14 STREQUAL rva_12 OR rva_11 STREQUAL rva_12)
        list(APPEND failures "shared entry points differ: 11=${rva_11} 13=${rva_13} 12=${rva_12} 14=${rva_14}")
    endif()
    # Every imported function must be on this list, so a new import fails here. kavra's own:
    # the lock, the debugger output, the entry routine's call, the heap and two string and
    # memory functions. The rest comes with the C runtime's DLL start-up: its lock for the
    # thread-key list, pseudo-relocations (VirtualQuery/VirtualProtect and an error message),
    # the exit list (_lock, _initterm, calloc), and on 32-bit the registration of unwind
    # tables with a shared libgcc, if one is already loaded. No thread, thread-context or
    # exception-handler function, no TlsAlloc.
    set(allowed
        KERNEL32.dll:DisableThreadLibraryCalls KERNEL32.dll:InitializeCriticalSectionAndSpinCount
        KERNEL32.dll:EnterCriticalSection KERNEL32.dll:LeaveCriticalSection KERNEL32.dll:TryEnterCriticalSection
        KERNEL32.dll:DeleteCriticalSection KERNEL32.dll:InitializeCriticalSectionEx KERNEL32.dll:OutputDebugStringA
        msvcrt.dll:malloc msvcrt.dll:realloc msvcrt.dll:free msvcrt.dll:strlen msvcrt.dll:memcpy
        KERNEL32.dll:InitializeCriticalSection KERNEL32.dll:GetLastError KERNEL32.dll:Sleep
        KERNEL32.dll:TlsGetValue KERNEL32.dll:VirtualProtect KERNEL32.dll:VirtualQuery
        msvcrt.dll:_amsg_exit msvcrt.dll:_initterm msvcrt.dll:_lock msvcrt.dll:_unlock msvcrt.dll:abort
        msvcrt.dll:calloc msvcrt.dll:fwrite msvcrt.dll:vfprintf msvcrt.dll:strncmp
        msvcrt.dll:_iob msvcrt.dll:__iob_func
        KERNEL32.dll:FreeLibrary KERNEL32.dll:GetModuleHandleA KERNEL32.dll:GetProcAddress
        KERNEL32.dll:LoadLibraryA)
    string(FIND "${dump}" "The Import Tables" at)
    string(SUBSTRING "${dump}" ${at} -1 importText)
    string(FIND "${importText}" "The Export Tables" at)
    string(SUBSTRING "${importText}" 0 ${at} importText)
    string(REGEX MATCHALL "DLL Name: [^\n]+|\n\t[0-9a-f]+\t +[0-9]+ +[^\n]+" rows "${importText}")
    set(dll "")
    set(imports "")
    foreach(row IN LISTS rows)
        if(row MATCHES "^DLL Name: (.+)$")
            set(dll ${CMAKE_MATCH_1})
        elseif(row MATCHES "\t +[0-9]+ +([^ \t]+)")
            list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(LENGTH imports nImports)
    if(nImports LESS 7)
        list(APPEND failures "could not read the import table: ${imports}")
    endif()
    foreach(import IN LISTS imports)
        if(NOT import IN_LIST allowed)
            list(APPEND failures "imports ${import}, which is not on the allowed list")
        endif()
    endforeach()
    # Section headers: "  <index> <name>  <size> ...".
    string(REGEX MATCHALL "\n[ \t]*[0-9]+ \\.debug[^ \t\n]*" debug_sections "${dump}")
else()
    # The shared object: SONAME libkavra.so.1, and the 20 names, each in version node KAVRA_1.
    execute_process(COMMAND ${READELF} -d -W ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${READELF} -d failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "\\(SONAME\\)[^\n]*\\[[^]\n]*\\]" sonames "${dynamic}")
    if(NOT sonames MATCHES "^\\(SONAME\\)[^[]*\\[libkavra\\.so\\.1\\]$")
        list(APPEND failures "SONAME is not libkavra.so.1: ${sonames}")
    endif()
    execute_process(COMMAND ${READELF} --dyn-syms -W ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${READELF} --dyn-syms failed on ${MODULE}")
    endif()
    # "Num: Value Size Type Bind Vis Ndx Name"; defined symbols have a section index. Local
    # ones are no exports: the ARM linker keeps section symbols (.init, .data) there.
    string(REGEX MATCHALL "\n *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z]+ +(GLOBAL|WEAK|UNIQUE) +[A-Z]+ +[0-9]+ [^\n]+" rows "${dump}")
    set(actual "")
    foreach(row IN LISTS rows)
        string(REGEX MATCH ": ([0-9a-f]+) +[0-9]+ [A-Z]+ +[A-Z]+ +[A-Z]+ +[0-9]+ ([^\n]+)" _ "${row}")
        set(addr ${CMAKE_MATCH_1})
        set(name ${CMAKE_MATCH_2})
        if(name MATCHES "^(.+)@@KAVRA_1$")
            set(name ${CMAKE_MATCH_1})
        else()
            list(APPEND failures "not in version node KAVRA_1: ${name}")
        endif()
        set(addr_${name} ${addr})
        list(APPEND actual "${name}")
    endforeach()
    if(NOT dump MATCHES "\n *[0-9]+: 0+ +0 OBJECT +GLOBAL +DEFAULT +ABS KAVRA_1\n")
        list(APPEND failures "no version node KAVRA_1")
    endif()
    set(names "")
    foreach(e IN LISTS expected)
        string(REGEX REPLACE "^[0-9]+ " "" n "${e}")
        list(APPEND names ${n})
    endforeach()
    set(expected ${names})
    if(NOT addr__kavra12 STREQUAL addr__kavra08 OR NOT addr__kavra13 STREQUAL addr__kavra09)
        list(APPEND failures "shared entry points differ")
    endif()
    # A C host needs nothing but the C library to load it: no libstdc++, no libgcc_s. musl's
    # is libc.so.
    if(NOT LIBC)
        set(LIBC libc.so.6)
    endif()
    execute_process(COMMAND ${READELF} -d -S -W ${MODULE} OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${READELF} failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[ \t]+Shared library: \\[[A-Za-z0-9_.+-]+" needed "${elf}")
    string(REGEX REPLACE "\\(NEEDED\\)[ \t]+Shared library: \\[" "" needed "${needed}")
    # A sanitizer build brings its runtimes, and theirs.
    if(NOT SANITIZER AND NOT needed STREQUAL LIBC)
        list(APPEND failures "needs ${needed}, not ${LIBC} alone")
    endif()
    # Section headers: "  [<index>] <name>  <type> ...".
    string(REGEX MATCHALL "\\] \\.debug[^ \t\n]*" debug_sections "${elf}")
endif()

string(REGEX REPLACE "[^;]* (\\.debug[^;]*)" "\\1" debug_sections "${debug_sections}")
if(STRIPPED AND debug_sections)
    list(APPEND failures "ships with debug sections ${debug_sections}")
endif()
# A build with debug information links it in: stripping is the install's job, so that a
# packager can split the symbols off first.
if(DEBUG_INFO AND NOT ".debug_info" IN_LIST debug_sections)
    list(APPEND failures "has no .debug_info, though the build type makes it (sections: ${debug_sections})")
endif()

list(SORT actual)
list(SORT expected)
if(NOT actual STREQUAL expected)
    list(APPEND failures "exports differ:\n  expected ${expected}\n  actual   ${actual}")
endif()
if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
message(STATUS "${MODULE}: exports as expected")

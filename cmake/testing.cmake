# SPDX-License-Identifier: MIT
# The test framework and the one way to register a test program.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
if(KAVRA_CXX_LIBRARY)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
if(KAVRA_SANITIZER STREQUAL "address")
    # The framework's own code is not what these builds check, and instrumented it compiles
    # for minutes; the tests and the library around it stay instrumented, and the programs
    # link the sanitizer's runtime as before.
    foreach(t gtest gtest_main)
        get_target_property(options ${t} COMPILE_OPTIONS)
        list(REMOVE_ITEM options ${KAVRA_ASAN_FLAGS})
        set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "${options}")
    endforeach()
endif()

# Sanitizer settings for every test of a sanitizer build. A test adds its own options with
# kavra_add_test(... ASAN_OPTIONS ...); later entries of the string override earlier ones.
set(KAVRA_ASAN_OPTIONS allocator_may_return_null=1 detect_leaks=1 abort_on_error=0)
set(KAVRA_UBSAN_OPTIONS halt_on_error=1 print_stacktrace=1)
set(KAVRA_TSAN_OPTIONS allocator_may_return_null=1 halt_on_error=1)

if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Every Windows test runs between these two: the first creates the prefix and starts its
    # Wine server for the whole run, the last ends it (see wine-run.sh).
    add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --up)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
    add_test(NAME wine_down COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --down)
    set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)
endif()

# Builds the programs of every test labelled concurrency, and what they depend on: all that
# the ThreadSanitizer preset runs, so it builds this alone.
add_custom_target(concurrency_tests)

# kavra_add_test(<name> [<arg>...] [COMMAND <program> <arg>...] [LABELS <label>...]
#                [ENVIRONMENT <VAR=value>...] [ASAN_OPTIONS <option>...] [TSAN_OPTIONS <option>...]
#                [WORKING_DIRECTORY <dir>] [FIXTURES <fixture>...] [TIMEOUT <seconds>])
#
# Registers one CTest entry. Without COMMAND it runs the target <name> with the <arg>s that
# follow the name; a test program is one entry because each Wine start costs seconds. Under
# Wine it waits for the prefix. In sanitizer builds it sets the sanitizer's options: the
# shared ones above, then the test's own ASAN_OPTIONS or TSAN_OPTIONS (say detect_leaks=0
# for a host that leaks on purpose). Every test goes through here, so these concerns stay
# in one place.
function(kavra_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TIMEOUT"
                          "COMMAND;LABELS;ENVIRONMENT;ASAN_OPTIONS;TSAN_OPTIONS;FIXTURES")
    if(arg_COMMAND AND arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kavra_add_test(${name}): arguments both before and after COMMAND")
    endif()
    if(NOT arg_COMMAND)
        set(arg_COMMAND ${name} ${arg_UNPARSED_ARGUMENTS})
    endif()
    add_test(NAME ${name} COMMAND ${arg_COMMAND})

    set(fixtures ${arg_FIXTURES})
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        list(APPEND fixtures wine)
    endif()
    set(env ${arg_ENVIRONMENT})
    if(KAVRA_SANITIZER STREQUAL "address")
        string(JOIN : asan ${KAVRA_ASAN_OPTIONS} ${arg_ASAN_OPTIONS})
        string(JOIN : ubsan ${KAVRA_UBSAN_OPTIONS})
        list(APPEND env ASAN_OPTIONS=${asan} UBSAN_OPTIONS=${ubsan})
    elseif(KAVRA_SANITIZER STREQUAL "thread")
        string(JOIN : tsan ${KAVRA_TSAN_OPTIONS} ${arg_TSAN_OPTIONS})
        list(APPEND env TSAN_OPTIONS=${tsan})
    endif()

    if(fixtures)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
    if(env)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
    if(arg_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    list(GET arg_COMMAND 0 program)
    if("concurrency" IN_LIST arg_LABELS AND TARGET ${program})
        add_dependencies(concurrency_tests ${program})
    endif()
    if(arg_WORKING_DIRECTORY)
        set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    if(arg_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
endfunction()

# kavra_target_sources(<out> <target>...): the absolute paths of the targets' sources, for
# building the library's code once more with other options (the fuzzers, the step test).
function(kavra_target_sources out)
    set(result)
    foreach(target ${ARGN})
        get_target_property(srcs ${target} SOURCES)
        get_target_property(dir ${target} SOURCE_DIR)
        foreach(s ${srcs})
            if(NOT IS_ABSOLUTE ${s})
                set(s ${dir}/${s})
            endif()
            list(APPEND result ${s})
        endforeach()
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

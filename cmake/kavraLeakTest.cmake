# SPDX-License-Identifier: MIT
# kavra_add_leak_test(NAME <name> COMMAND <program> [<arg>...] [BASELINE <file>] [REPORT_DIR <dir>])
#
# Registers a CTest test that runs <program> through kavra-report: its leak report is read as
# the program unloads (standard error on Linux; on Windows the debugger output, through the
# capture path, under CMAKE_CROSSCOMPILING_EMULATOR when cross-built), and the verdict is the
# test's output. The test fails on a leak that BASELINE does not accept, and when the program
# crashes or ends with a status other than 0. <program> may be a target of the project.
#
# With REPORT_DIR, each test keeps the report its program wrote as <dir>/<name>.log (characters
# other than letters, digits and ._+- become _), so one call
# at the end summarizes the whole suite:
#
#     kavra-report --format junit --output leaks.xml <dir>
#
# The test runs where CTest runs it; relative BASELINE and REPORT_DIR are taken from the
# current source and binary directory, as CMake takes file arguments.
#
# Needs kavra-report from this package; KAVRA_REPORT_EXECUTABLE, set by find_package(kavra),
# names it.
function(kavra_add_leak_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;BASELINE;REPORT_DIR" "COMMAND")
    if(NOT arg_NAME OR NOT arg_COMMAND)
        message(FATAL_ERROR "kavra_add_leak_test: NAME and COMMAND are required")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kavra_add_leak_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT EXISTS "${KAVRA_REPORT_EXECUTABLE}")
        message(FATAL_ERROR "kavra_add_leak_test: kavra-report not found (${KAVRA_REPORT_EXECUTABLE})")
    endif()

    list(POP_FRONT arg_COMMAND program)
    if(TARGET ${program})
        set(program "$<TARGET_FILE:${program}>")
    endif()

    # The options come first: everything after "--" belongs to the program.
    set(options)
    if(arg_BASELINE)
        get_filename_component(baseline "${arg_BASELINE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND options --baseline "${baseline}")
    endif()
    if(arg_REPORT_DIR)
        get_filename_component(dir "${arg_REPORT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
        file(MAKE_DIRECTORY "${dir}")
        # A test name may hold what no file name can.
        string(REGEX REPLACE "[^A-Za-z0-9._+-]" "_" file "${arg_NAME}")
        list(APPEND options --save-json "${dir}/${file}.json")
    endif()

    # kavra-report.exe starts the program itself, so the emulator runs kavra-report alone.
    add_test(NAME ${arg_NAME}
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${KAVRA_REPORT_EXECUTABLE}" ${options} -- "${program}" ${arg_COMMAND})
endfunction()

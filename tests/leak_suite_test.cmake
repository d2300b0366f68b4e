# SPDX-License-Identifier: MIT
# kavra_add_leak_test() as a project uses it: installs the build, configures tests/leak_suite
# against the installed package alone, builds it and runs its CTest suite (under Wine through
# the build's emulator when cross-built). The tests that leak anew or crash must fail and
# the others pass, each verdict must be in the test's output, and every report kept in the
# suite's report folder must read back as JUnit that the schema checker accepts.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DXMLLINT=... -DLIBDIR=... -DBINDIR=...
#         [-DTOOLCHAIN=... -DEMULATOR=...] -P
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/support/script.cmake)

set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(consumer ${WORK}/consumer)
set(configure_args -S ${SOURCE_DIR}/tests/leak_suite -B ${consumer} -G Ninja -Dkavra_DIR=${prefix}/${LIBDIR}/cmake/kavra)
set(report ${prefix}/${BINDIR}/kavra-report)
if(TOOLCHAIN)
    list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_CROSSCOMPILING_EMULATOR=${EMULATOR})
    set(report ${report}.exe)
endif()
run(${CMAKE_COMMAND} ${configure_args})
run(${CMAKE_COMMAND} --build ${consumer})

# The suite fails as a whole; which tests failed is CTest's own record.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${consumer} --output-on-failure
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect("the suite passed although two of its tests must fail:\n${out}" NOT rc EQUAL 0)
file(STRINGS ${consumer}/Testing/Temporary/LastTestsFailed.log failed)
list(TRANSFORM failed REPLACE "^[0-9]+:" "")
list(SORT failed)
string(JOIN , failed ${failed})
expect("failed tests: ${failed}, expected crash and new_leak\n${out}" failed STREQUAL "crash,new_leak")

# Each failure says why in the test's output: the new site with its bytes, the crash in words.
string(REGEX REPLACE "[][.*+?^$()|\\]" "\\\\\\0" src "${SOURCE_DIR}/tests/leak_suite")
expect("the new leak's report is not in the output:\n${out}" out MATCHES
    "${src}/new_leak.c:9: 1 block, 24 bytes \\[new\\]\n[^\n]*first block [^\n]*\n[^\n]*[|]a leak nobody kn[|]")
expect("the crash is not in the output:\n${out}" out MATCHES
    "kavra-report: [^\n]*crash(\\.exe)? (was killed by SIG[A-Z]+|died of exception 0x[0-9a-f]+)[^\n]*. it wrote no leak report")

# One report per test, kept where the suite said; each reads back as what its test saw.
file(GLOB kept RELATIVE ${consumer}/leak-reports ${consumer}/leak-reports/*)
list(SORT kept)
string(JOIN , kept ${kept})
expect("kept reports: ${kept}" kept STREQUAL "crash.log,frees_all.log,known_leak.log,new_leak.log")
set(expected_status_frees_all 0)
set(expected_status_crash 0)
set(expected_status_known_leak 0)
set(expected_status_new_leak 1)
# The crash's kept report holds what arrived before it (nothing here); that it crashed is
# the test's verdict, not part of the report.
set(expected_failures_frees_all 0)
set(expected_failures_known_leak 0)
set(expected_failures_new_leak 1)
foreach(name crash frees_all known_leak new_leak)
    execute_process(COMMAND ${EMULATOR} ${report} --format junit --output ${name}.xml
            --baseline ${consumer}/known-leaks.txt leak-reports/${name}.log
        WORKING_DIRECTORY ${consumer} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect("kavra-report on the kept ${name}.log: exit ${rc}\n${err}" rc EQUAL ${expected_status_${name}})
    execute_process(COMMAND ${XMLLINT} --noout --schema ${SOURCE_DIR}/tools/report/tests/data/junit.xsd
            ${consumer}/${name}.xml RESULT_VARIABLE rc ERROR_VARIABLE err)
    expect("${name}.xml is not valid JUnit XML:\n${err}" rc EQUAL 0)
    if(DEFINED expected_failures_${name})
        execute_process(COMMAND ${XMLLINT} --xpath "count(//testcase/failure)" ${consumer}/${name}.xml
            OUTPUT_VARIABLE failures OUTPUT_STRIP_TRAILING_WHITESPACE)
        expect("${name}.xml has ${failures} failed cases" failures EQUAL ${expected_failures_${name}})
    endif()
endforeach()

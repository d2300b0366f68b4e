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
    "kavra-report: [^\n]*crash(\\.exe)?( \\(pid [0-9]+\\))? (was killed by SIG[A-Z]+|died of exception 0x[0-9a-f]+)[^\n]*. it wrote no leak report")

# One run per test, kept where the suite said, and one summary of them all: JUnit that the
# schema checker accepts, with a suite per test, failed exactly where the tests failed.
file(GLOB kept RELATIVE ${consumer}/leak-reports ${consumer}/leak-reports/*)
list(SORT kept)
string(JOIN , kept ${kept})
expect("kept runs: ${kept}" kept STREQUAL "crash.json,frees_all.json,known_leak.json,new_leak.json")
execute_process(COMMAND ${EMULATOR} ${report} --format junit --output suite.xml
        --baseline ${consumer}/known-leaks.txt leak-reports
    WORKING_DIRECTORY ${consumer} RESULT_VARIABLE rc ERROR_VARIABLE err)
# The crash outweighs the new leak: the suite's status is the failed program's.
expect("kavra-report on the suite: exit ${rc}\n${err}" rc EQUAL 3)
execute_process(COMMAND ${XMLLINT} --noout --schema ${SOURCE_DIR}/tools/report/tests/data/junit.xsd ${consumer}/suite.xml
    RESULT_VARIABLE rc ERROR_VARIABLE err)
expect("suite.xml is not valid JUnit XML:\n${err}" rc EQUAL 0)
foreach(check
        "count(/testsuites/testsuite)=4"
        "/testsuites/@failures=2"
        "count(//testsuite[contains(@name,'crash')]//failure[@type='program failed'])=1"
        "count(//testsuite[contains(@name,'new_leak')]//failure[@type='new leak'])=1"
        "count(//testsuite[contains(@name,'known_leak')]/testcase[contains(@name,'known_leak.c:10')][not(failure)])=1"
        "count(//testsuite[contains(@name,'frees_all')]/testcase[@name='program ending'][not(failure)])=1"
        "count(//testsuite[contains(@name,'frees_all')]/testcase)=1")
    execute_process(COMMAND ${XMLLINT} --xpath "${check}" ${consumer}/suite.xml
        OUTPUT_VARIABLE holds OUTPUT_STRIP_TRAILING_WHITESPACE)
    expect("suite.xml: not ${check}" holds STREQUAL "true")
endforeach()

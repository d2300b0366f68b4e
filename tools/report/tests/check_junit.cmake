# SPDX-License-Identifier: MIT
# The built kavra-report's JUnit output (through the emulator when cross-built), read by a
# real consumer: xmllint validates each document against the JUnit schema in DATA and reads
# its cases and counts back through XPath. Also the files written beside the verdict
# (--output, --save-json) and a suite merged from them.
# Expects REPORT, EMULATOR ('|'-separated), XMLLINT, DATA and WORK; HOST (a program that leaks
# or not, as its first argument says) and CHILD (one that exits or crashes as told).

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${DATA}/sample.log" "${DATA}/known.txt" "${DATA}/hostile-names.log" DESTINATION "${WORK}")
set(schema "${DATA}/junit.xsd")

include(${CMAKE_CURRENT_LIST_DIR}/cli_support.cmake)

# xpath(<var> <file> <expression>): what xmllint makes of an XPath expression over the file.
function(xpath var file expression)
    execute_process(COMMAND "${XMLLINT}" --xpath "${expression}" "${WORK}/${file}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(SEND_ERROR "xmllint --xpath '${expression}' ${file}: exit ${status}\n${err}")
    endif()
    # Numbers come with a line end, strings without.
    string(REGEX REPLACE "\n$" "" out "${out}")
    set(${var} "${out}" PARENT_SCOPE)
endfunction()

# valid(<file>): the schema accepts it, and every count says what the document holds: each
# suite's tests, failures and errors are its cases, failed and erring cases, the root's are the
# suites' sums.
function(valid file)
    execute_process(COMMAND "${XMLLINT}" --noout --schema "${schema}" "${WORK}/${file}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        file(READ "${WORK}/${file}" text)
        message(SEND_ERROR "${file} is not valid JUnit XML:\n${err}\n${text}")
        return()
    endif()
    xpath(wrong ${file} "count(//testsuite[number(@tests) != count(testcase)])
        + count(//testsuite[number(@failures) != count(testcase/failure)])
        + count(//testsuite[number(@errors) != count(testcase/error)])
        + number(sum(//testsuite/@errors) != /testsuites/@errors)
        + number(sum(//testsuite/@tests) != /testsuites/@tests)
        + number(sum(//testsuite/@failures) != /testsuites/@failures)")
    expect("${file}: counts that do not match the cases (${wrong})" wrong STREQUAL "0")
endfunction()

# A report file: one suite named after it, one failed case per new site.
run(1 ARGS --format junit --output sample.xml sample.log)
set(nothing "")
expect("--output also wrote to standard output:\n${OUT}" OUT STREQUAL nothing)
valid(sample.xml)
xpath(suite sample.xml "string(/testsuites/testsuite/@name)")
xpath(failed sample.xml "count(//testcase[failure/@type='new leak'])")
xpath(names sample.xml "concat(//testcase[1]/@name, '|', //testcase[2]/@name, '|', //testcase[3]/@name)")
expect("suite named ${suite}" suite STREQUAL "sample.log")
expect("${failed} new-leak cases" failed STREQUAL "3")
expect("cases ${names}" names STREQUAL "src/main.cpp:42|src/util (copy)/100%.c:7|café.c:-1")

# Known sites pass; standard output carries the document when no --output is given.
run(0 ARGS --format=junit --baseline known.txt sample.log)
file(WRITE "${WORK}/known.xml" "${OUT}")
valid(known.xml)
xpath(passed known.xml "count(//testcase[not(failure)][starts-with(system-out, 'known leak')])")
expect("${passed} known cases" passed STREQUAL "3")

file(WRITE "${WORK}/over.txt" "src/main.cpp(42) 1\n")
run(1 ARGS --format junit --output over.xml --baseline over.txt sample.log)
valid(over.xml)
xpath(over over.xml "string(//testcase[@name='src/main.cpp:42']/failure/@message)")
expect("over the baseline: ${over}" over STREQUAL "2 blocks, 24 bytes leaked (the baseline allows 1 block)")

# File names that would break the document or reach a terminal: the consumer reads each
# back as visible text.
run(1 ARGS --format junit --output hostile.xml hostile-names.log)
valid(hostile.xml)
file(READ "${WORK}/hostile.xml" hex HEX)
string(REGEX MATCHALL "(..)" bytes "${hex}")
foreach(b 1b 07 7f 9b ff)
    list(FIND bytes ${b} at)
    expect("byte ${b} reached the document unescaped" at EQUAL -1)
endforeach()
string(FIND "${hex}" "c29b" at)
expect("a C1 control reached the document" at EQUAL -1)
xpath(names hostile.xml "concat(//testcase[1]/@name, '|', //testcase[3]/@name, '|', //testcase[4]/@name,
                                '|', //testcase[6]/@name)")
expect("hostile names read back as ${names}" names STREQUAL
    "ansi\\x1b[31mred.c:1|bell\\x07tab\\x09del\\x7f.c:5|csi\\u009b31m.c:2|raw\\x9b1m\\xff.c:3")
xpath(markup hostile.xml "count(//testcase[@name=concat('<b a=', '\"', 'x', '\"', \">&amp;'q'.c:4\")])")
expect("the name made of markup is not one case: ${markup}" markup STREQUAL "1")
xpath(wide hostile.xml "count(//testcase[@name='日本😀.c:7'])")
expect("a valid UTF-8 name changed" wide STREQUAL "1")

# A program run: its ending is a case of its own, and the run can be kept for later.
program_commands()
run(1 ARGS --format junit --output host.xml --save-json host.json -- ${HOST} families "${WORK}/families.expected")
valid(host.xml)
xpath(ending host.xml "count(//testcase[@name='program ending'][not(failure)])")
xpath(failed host.xml "count(//testcase/failure)")
expect("clean ending not one passing case: ${ending}" ending STREQUAL "1")
expect("the leaking host gave no failed case" failed GREATER 0)
run(1 ARGS --dump-bytes 0 host.json)
set(from_kept "${OUT}")
run(1 ARGS --dump-bytes 0 -- ${HOST} families "${WORK}/families.expected")
expect("the kept run reads otherwise than the run:\n${from_kept}\n---\n${OUT}" from_kept STREQUAL OUT)
expect("no sites read from the kept run" from_kept MATCHES "\nplain.cpp:10: 1 block, 24 bytes\n")

run(3 ARGS --format junit --output crash.xml --save-json crash.json -- ${CHILD} crash)
valid(crash.xml)
xpath(type crash.xml "string(//testcase[@name='program ending']/failure/@type)")
xpath(message crash.xml "string(//testcase[@name='program ending']/failure/@message)")
expect("crash case type ${type}" type STREQUAL "program failed")
expect("crash case message ${message}" message MATCHES
    "${child_name}( \\(pid [0-9]+\\))? (was killed by SIGSEGV|died of exception 0xc0000005).*. it wrote no leak report$")

# The kept runs and a report file, merged: one suite each, the crash still a failed case.
run(3 ARGS --format junit --output merged.xml --baseline known.txt host.json crash.json sample.log)
valid(merged.xml)
xpath(suites merged.xml "count(/testsuites/testsuite)")
xpath(crashed merged.xml "count(//testsuite[2]/testcase[@name='program ending']/failure[@type='program failed'])")
xpath(known merged.xml "count(//testsuite[3]/testcase[not(failure)])")
expect("merged suites: ${suites}" suites STREQUAL "3")
expect("the crash is no failed case in the merged suite" crashed STREQUAL "1")
expect("the known sites of sample.log do not pass in the merged suite: ${known}" known STREQUAL "3")

# A report that cannot be read is an erring case of its own; the others still have their verdict.
file(COPY "${DATA}/malformed.log" DESTINATION "${WORK}")
run(2 ARGS --format junit --output bad.xml malformed.log sample.log)
valid(bad.xml)
xpath(erring bad.xml "count(//testsuite[@name='malformed.log']/testcase[@name='leak report']/error[@type='unreadable report'])")
xpath(failed bad.xml "count(//testsuite[@name='sample.log']/testcase/failure)")
expect("the unreadable report is no erring case: ${erring}" erring STREQUAL "1")
expect("the readable report beside it has ${failed} failed cases" failed STREQUAL "3")

run(2 ARGS --format junit --output "${WORK}/no/such/dir/out.xml" sample.log)
expect("unwritable --output:\n${ERR}" ERR MATCHES "cannot write .*out.xml")

# SPDX-License-Identifier: MIT
# Drives the built kavra-report end to end (through the emulator when
# cross-built): real files, standard input, exit statuses.
# Expects REPORT, EMULATOR ('|'-separated), VERSION, DATA and WORK; with HOST (a program
# that leaks or not, as its first argument says, while it logs) and CHILD (one that writes to
# each of its streams and exits or crashes), also the "-- PROGRAM" mode.

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB data_files "${DATA}/*.log" "${DATA}/*.txt" "${DATA}/*.frames")
file(COPY ${data_files} DESTINATION "${WORK}")

include(${CMAKE_CURRENT_LIST_DIR}/cli_support.cmake)

run(1 ARGS sample.log)
file(READ "${DATA}/sample.expected" expected)
expect("text output differs from sample.expected:\n${OUT}" OUT STREQUAL expected)

run(1 INPUT sample.log ARGS --format json)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    string(JSON blocks GET "${OUT}" totals blocks)
    string(JSON bytes GET "${OUT}" sites 0 allocations 0 bytes)
    expect("json totals.blocks is ${blocks}" blocks EQUAL 4)
    expect("json first block bytes ${bytes}" bytes STREQUAL 48656c6c6f2c20776f726c6421000000deadbeef)
else()
    expect("json output:\n${OUT}" OUT MATCHES "\"blocks\": 5")
endif()

run(1 ARGS --format=sarif sample.log)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    string(JSON version GET "${OUT}" version)
    string(JSON driver GET "${OUT}" runs 0 tool driver name)
    string(JSON results LENGTH "${OUT}" runs 0 results)
    expect("sarif version ${version}" version STREQUAL 2.1.0)
    expect("sarif driver ${driver}" driver STREQUAL kavra-report)
    expect("sarif has ${results} results" results EQUAL 3)
endif()

run(0 ARGS --baseline known.txt sample.log)
expect("baseline run:\n${OUT}" OUT MATCHES "^4 blocks, 27 bytes leaked at 3 sites \\(0 new, 3 known\\)")

run(1 ARGS --write-baseline written.txt --dump-bytes 0 sample.log)
run(0 INPUT sample.log ARGS --baseline written.txt -)

run(2 ARGS malformed.log)
set(nothing "")
expect("malformed report printed output:\n${OUT}" OUT STREQUAL nothing)
expect("malformed report error:\n${ERR}" ERR MATCHES "malformed.log:2: error: report ends inside")

run(2 ARGS missing.log)
expect("missing file error:\n${ERR}" ERR MATCHES "cannot read missing.log")

run(0 ARGS --version)
expect("--version printed:\n${OUT}" OUT STREQUAL "kavra-report ${VERSION}\n")
run(0 ARGS --help)
expect("--help printed:\n${OUT}" OUT MATCHES "^Usage: kavra-report" AND OUT MATCHES "-- PROGRAM")
expect("--help wrote to stderr:\n${ERR}" ERR STREQUAL nothing)

# The first CI run has no baseline yet: every leak is new, and the baseline can be written.
run(1 ARGS --baseline first-run.txt --write-baseline first-run.txt sample.log)
expect("missing baseline note:\n${ERR}" ERR MATCHES "baseline first-run.txt does not exist. read as empty")
run(0 ARGS --baseline first-run.txt sample.log)

# Saved by Windows tools: the same report, and the same verdict.
foreach(saved sample-utf8-bom.log sample-utf16le.log sample-utf16be.log)
    run(1 ARGS ${saved})
    expect("${saved} read differently:\n${OUT}" OUT STREQUAL expected)
endforeach()
run(0 INPUT sample-utf16le.log ARGS --baseline known-utf16le.txt)
expect("UTF-16 baseline:\n${OUT}" OUT MATCHES "\\(0 new, 3 known\\)")
run(2 ARGS sample-utf16-nomark.log)
expect("UTF-16 without a mark:\n${ERR}" ERR MATCHES "cannot read sample-utf16-nomark.log: not text: NUL byte")
expect("UTF-16 without a mark printed:\n${OUT}" OUT STREQUAL nothing)

run(2 ARGS cutoff.log)
expect("cut-off record:\n${ERR}" ERR MATCHES "cutoff.log:13: error: report ends inside a header line")

# A file name too long for the library's buffer hides no other leak.
run(1 ARGS --dump-bytes 0 cut-header.log)
expect("cut header:\n${ERR}" ERR MATCHES "^cut-header.log:2: warning: header cut at 4095 bytes")
expect("cut header:\n${OUT}" OUT MATCHES "^2 blocks, 5 bytes leaked at 2 sites\n" AND OUT MATCHES "\nsrc/ok.c:5: 1 block, 2 bytes\n")

run(1 ARGS --path-prefix src --dump-bytes 0 sample.log)
expect("--path-prefix:\n${OUT}" OUT MATCHES "\nmain.cpp:42: 2 blocks" AND OUT MATCHES "\nutil \\(copy\\)/100%.c:7: ")

# Several inputs: files, a directory of them, kavra-capture's frames, and the tool's own JSON,
# which merges again to the same result.
file(MAKE_DIRECTORY "${WORK}/suite")
file(COPY "${DATA}/sample.log" "${DATA}/cut-header.log" DESTINATION "${WORK}/suite")
run(1 ARGS --dump-bytes 0 suite)
set(merged "${OUT}")
expect("a directory:\n${OUT}" OUT MATCHES "^6 blocks, 32 bytes leaked at 5 sites in 2 of 2 inputs\n"
    AND OUT MATCHES "\nsrc/main.cpp:42: 2 blocks, 24 bytes\n    in suite[/\\]sample.log: 2 blocks, 24 bytes\n")
run(1 ARGS --dump-bytes 0 suite/sample.log suite/cut-header.log)
string(REGEX REPLACE "suite[/\\]" "" named "${merged}")
string(REPLACE "suite/" "" out "${OUT}")
expect("files named one by one:\n${OUT}" out STREQUAL named)
run(1 ARGS --format json --write-baseline suite-known.txt sample.log)
file(WRITE "${WORK}/first.json" "${OUT}")
run(1 ARGS --format json cut-header.log)
file(WRITE "${WORK}/second.json" "${OUT}")
run(1 ARGS --dump-bytes 0 first.json second.json)
expect("merged JSON:\n${OUT}" OUT STREQUAL out)
run(1 ARGS --dump-bytes 0 --baseline suite-known.txt first.json second.json)
expect("merged JSON, baseline:\n${OUT}" OUT MATCHES "^6 blocks, 32 bytes leaked at 5 sites in 2 of 2 inputs \\(2 new, 3 known\\)\n")
run(2 ARGS sample.log missing.log suite no-such-dir/)
expect("a missing input among others:\n${ERR}" ERR MATCHES "kavra-report: cannot read missing.log: " AND
    ERR MATCHES "kavra-report: cannot read no-such-dir/: " AND OUT STREQUAL nothing)
# One process of a captured tree died: its input says so, and the run fails.
run(3 ARGS --dump-bytes 0 suite.frames)
expect("frames:\n${OUT}" OUT STREQUAL "2 blocks, 2 bytes leaked at 2 sites in 2 of 3 inputs\nx.c:1: 1 block, 2 bytes\n    in suite.frames: a.exe (pid 10): 1 block, 2 bytes\ny.c:2: 1 block, 0 bytes\n    in suite.frames: c.exe (pid 12): 1 block, 0 bytes\n")
expect("frames:\n${ERR}" ERR MATCHES "^kavra-report: suite.frames: c.exe \\(pid 12\\) died of exception 0xc0000005 \\(access violation\\). its leak report may be incomplete\n$")

if(NOT HOST)
    return()
endif()

program_commands()

# The report is written while a thread of the host logs lines where it goes: every block is
# still read, the log lines pass through, and nothing is an error. Under Wine each text of
# the report is a debugger event of its own and arrives whole, so the Windows host leaks
# fewer blocks, once; on Linux the lines fall differently each time, so twice.
if(EMULATOR)
    set(per_site 100)
    set(rounds 1)
else()
    set(per_site 1000)
    set(rounds 1 2)
endif()
math(EXPR host_blocks "3 * ${per_site}")
math(EXPR site_bytes "100 * ${per_site}")
math(EXPR host_bytes "3 * ${site_bytes}")
set(host_report "${host_blocks} blocks, ${host_bytes} bytes leaked at 3 sites\n")
foreach(line 1 2 3)
    string(APPEND host_report "logged_site.c:${line}: ${per_site} blocks, ${site_bytes} bytes\n")
endforeach()
foreach(round ${rounds})
    run(1 ARGS --dump-bytes 0 -- ${HOST} leak ${per_site})
    expect("logging host, round ${round}:\n${OUT}" OUT STREQUAL host_report)
    expect("logging host's lines, round ${round}:\n${ERR}" ERR MATCHES "^logger: tick 0 at logged_site.c.2. Addr"
        AND NOT ERR MATCHES "error" AND NOT ERR MATCHES "kavra-report")
endforeach()
run(1 ARGS --write-baseline host-known.txt -- ${HOST} leak 10)
run(0 ARGS --baseline host-known.txt -- ${HOST} leak 10)
expect("leaking host, all known:\n${OUT}" OUT MATCHES "\\(0 new, 3 known\\)")

run(0 ARGS -- ${HOST} none)
expect("clean host:\n${OUT}" OUT STREQUAL "no leaks\n")

# Its own output passes through: standard output to ours, the rest of what it sent to ours.
run(0 ARGS -- ${CHILD} exit 0)
expect("clean child stdout:\n${OUT}" OUT STREQUAL "the program's own output\nno leaks\n")
expect("clean child other output:\n${ERR}" ERR MATCHES "^first text\r?\n41 42 handled by the program")

run(3 ARGS -- ${CHILD} crash)
expect("crash printed a verdict:\n${OUT}" OUT STREQUAL "the program's own output\n")
expect("crash not described:\n${ERR}" ERR MATCHES
    "handled by the program${emulator_note}\nkavra-report: [^\n]*${child_name}( \\(pid [0-9]+\\))? (was killed by SIGSEGV \\([^)]*\\)|died of exception 0xc0000005 \\(access violation\\)). it wrote no leak report")

run(3 ARGS -- ${CHILD} exit 7)
expect("failing child:\n${ERR}" ERR MATCHES "${child_name}( \\(pid [0-9]+\\))? exited with status 7")

# A program that hangs is ended at the timeout; what it wrote is still passed through.
run(3 ARGS --timeout 1 -- ${CHILD} hang)
expect("hanging child:\n${ERR}" ERR MATCHES "^first text\r?\n" AND ERR MATCHES "${child_name}[^\n]*time")
expect("hanging child printed a verdict:\n${OUT}" NOT OUT MATCHES "leaks")

run(3 ARGS -- "${WORK}/no-such-program")
expect("missing program:\n${ERR}" ERR MATCHES "no-such-program cannot start: ")

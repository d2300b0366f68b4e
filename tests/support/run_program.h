// SPDX-License-Identifier: MIT
// Runs a test's helper program and collects what it writes to one of its output streams.
#ifndef KAVRA_RUN_PROGRAM_H
#define KAVRA_RUN_PROGRAM_H

#include <string>
#include <vector>

struct ProgramRun {
    int nExit = -1; // -1 when the program could not be started
    std::string output;
};

enum class Stream { Stdout, Stderr, Both };

// argv[0] is the program's path; the other streams stay the caller's.
ProgramRun RunProgram(const std::vector<std::string>& argv, Stream stream);

// The folder of the running program, with a trailing separator.
std::string ProgramDir(const char* pszArgv0);
// The folder of the running test program, where the helpers it starts are built; set by the
// main() that the programs linking this share (helper_main.cpp).
extern std::string g_programDir;

// Runs a host of the test programs' folder and collects its leak report: on Windows the host
// runs under kavra-capture --frames, whose standard output carries the framed debugger
// texts; on POSIX the report is the host's standard error.
inline ProgramRun RunReportingHost(const std::string& dir, const std::string& host,
                                   const std::vector<std::string>& args)
{
#ifdef _WIN32
    std::vector<std::string> argv = {dir + "kavra-capture.exe", "--frames", dir + host + ".exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Stream::Stdout);
#else
    std::vector<std::string> argv = {dir + host};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Stream::Stderr);
#endif
}

#endif

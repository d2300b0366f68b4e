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

#endif

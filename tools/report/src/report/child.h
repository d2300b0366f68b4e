// SPDX-License-Identifier: MIT
// Runs the program whose leak report is wanted and collects that report.
#ifndef KAVRA_REPORT_CHILD_H
#define KAVRA_REPORT_CHILD_H

#include <string>
#include <vector>

namespace KAVRA::REPORT {

struct ChildOptions {
    unsigned nTimeoutMs = 0;     // the run is ended after this long; 0: no limit
    bool bFollowChildren = true; // Windows: read the reports of the program's child processes too
};

struct ChildProcess {
    std::string strName;                // e.g. "prog.exe (pid 1234)"; on Linux the program's name
    std::vector<std::string> astrTexts; // Windows: one element per debugger text, as sent;
                                        // Linux: the program's stderr, as one element
    bool bSegmented = false;            // true when astrTexts are whole debugger texts
    bool bEnded = true;                 // false when the process had not ended (timeout, interrupt)
    bool bClean = false;                // started, and ended by its own exit with status 0
    std::string strEnding;              // how it ended, in words
};

struct ChildRun {
    std::vector<ChildProcess> aProcesses; // the program first, then its descendants in start order
    bool bClean = false;                  // every process clean
    bool bTimedOut = false;
    bool bInterrupted = false;
    std::string strEnding;
};

// The program's standard output passes straight through; what it sends where the library
// writes its report (standard error on Linux, the debugger output on Windows) is collected.
ChildRun RunChild(const std::vector<std::string>& astrArgs, const ChildOptions& options);

} // namespace KAVRA::REPORT

#endif

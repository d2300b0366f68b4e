// SPDX-License-Identifier: MIT
// Runs the program whose leak report is wanted and collects that report.
#ifndef KAVRA_REPORT_CHILD_H
#define KAVRA_REPORT_CHILD_H

#include <string>
#include <vector>

namespace KAVRA::REPORT {

struct ChildRun {
    // Standard error on Linux, the debugger output texts on Windows: where the library
    // writes its report. The program's other output is not collected; it passes through.
    std::string strReport;
    bool bClean = false;   // started, and ended by its own exit with status 0
    std::string strEnding; // how it ended, in words, to follow the program's name
};

ChildRun RunChild(const std::vector<std::string>& astrArgs);

} // namespace KAVRA::REPORT

#endif

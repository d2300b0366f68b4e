// Runs the program whose leak report is wanted and collects that report.
#pragma once

#include <string>
#include <vector>

namespace kavra::report {

struct ChildRun {
    // Standard error on Linux, the debugger output texts on Windows: where the library
    // writes its report. The program's other output is not collected; it passes through.
    std::string report;
    bool clean = false;   // started, and ended by its own exit with status 0
    std::string ending;   // how it ended, in words, to follow the program's name
};

ChildRun run_child(const std::vector<std::string>& args);

}  // namespace kavra::report

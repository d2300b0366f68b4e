// SPDX-License-Identifier: MIT
// JUnit XML for CI dashboards: one testsuite per input, one testcase per leak site.
#ifndef KAVRA_REPORT_JUNIT_FORMAT_H
#define KAVRA_REPORT_JUNIT_FORMAT_H

#include <string>
#include <string_view>
#include <vector>

#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {

// One input as the writer sees it: a report file, or a program that was run.
struct JunitSuite {
    std::string strName; // the input's name, shown as the suite's name and the cases' classname
    const Summary* pSummary = nullptr;
    const std::vector<Block>* paBlocks = nullptr;
    // A program was run for this input; its ending is a testcase of its own, failed unless
    // the program exited by itself with status 0.
    bool bProgram = false;
    bool bClean = true;
    std::string strEnding; // how the program ended, in words
};

// A site that fails the run (new, or over its baseline count) is a failed testcase; a known
// one passes. A suite with no site and no program gets one passing "no leaks" case, so a
// dashboard still shows that the input was checked.
std::string FormatJunit(const std::vector<JunitSuite>& aSuites);

// Bytes shown so that no XML 1.0 document is broken and no terminal reads an escape:
// valid UTF-8 passes, except C0 and C1 controls, DEL and the non-characters U+FFFE and
// U+FFFF; those and every byte of invalid UTF-8 become \xNN (or \u009b for a C1 control).
// Then &, <, >, " and ' become entities.
void AppendXmlText(std::string& strOut, std::string_view svBytes);

} // namespace KAVRA::REPORT

#endif

// SPDX-License-Identifier: MIT
#include "report/child.h"

#include "debug_run.h"

namespace KAVRA::REPORT {
namespace {

// Each debugger text stays whole: that is what tells another text inside a report apart.
void Collect(void* pvContext, const char* pszText, size_t cch)
{
    static_cast<std::vector<std::string>*>(pvContext)->emplace_back(pszText, cch);
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& astrArgs, const ChildOptions&)
{
    ChildRun run;
    ChildProcess& process = run.aProcesses.emplace_back();
    process.strName = astrArgs.empty() ? std::string() : astrArgs[0];
    process.bSegmented = true;
    DebugRunResult result;
    DebugRun(astrArgs, nullptr, Collect, &process.astrTexts, &result);
    process.bClean = DebugRunClean(result);
    process.strEnding = DescribeDebugRun(result);
    run.bClean = process.bClean;
    run.strEnding = process.strEnding;
    return run;
}

} // namespace KAVRA::REPORT

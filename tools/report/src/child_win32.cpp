// SPDX-License-Identifier: MIT
#include "report/child.h"

#include "debug_run.h"

namespace KAVRA::REPORT {
namespace {

void Collect(void* pvContext, const char* pszText, size_t cch)
{
    static_cast<std::string*>(pvContext)->append(pszText, cch);
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& astrArgs)
{
    ChildRun run;
    DebugRunResult result;
    DebugRun(astrArgs, nullptr, Collect, &run.strReport, &result);
    run.bClean = DebugRunClean(result);
    run.strEnding = DescribeDebugRun(result);
    return run;
}

} // namespace KAVRA::REPORT

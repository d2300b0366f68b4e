// SPDX-License-Identifier: MIT
#include "report/child.h"

#include <unordered_map>

#include "debug_run.h"

namespace KAVRA::REPORT {
namespace {

// Every process of the tree, in start order, with its own texts.
class CCollector : public IDebugEvents {
public:
    explicit CCollector(ChildRun& run) : m_run(run) {}

    void ProcessStarted(DWORD dwPid, DWORD, const std::string& strImage) override
    {
        ChildProcess process;
        process.strName = DebugProcessName(dwPid, strImage);
        process.bSegmented = true;
        process.bEnded = false;
        process.strEnding = "had not ended";
        m_live[dwPid] = m_run.aProcesses.size();
        m_run.aProcesses.push_back(std::move(process));
    }

    void TextSent(DWORD dwPid, const char* pch, size_t cch) override
    {
        auto it = m_live.find(dwPid);
        if (it != m_live.end())
            m_run.aProcesses[it->second].astrTexts.emplace_back(pch, cch);
    }

    void ProcessEnded(DWORD dwPid, const DebugRunResult& end) override
    {
        auto it = m_live.find(dwPid);
        if (it == m_live.end())
            return;
        ChildProcess& process = m_run.aProcesses[it->second];
        process.bEnded = !end.bLost && !end.bKilled;
        process.bClean = DebugRunClean(end);
        process.strEnding = DescribeDebugRun(end);
        m_live.erase(it);
    }

private:
    ChildRun& m_run;
    std::unordered_map<DWORD, size_t> m_live; // pid to its process, while it runs
};

// The command line of kavra-report arrives in the ANSI code page.
std::wstring WideFromAnsi(const std::string& str)
{
    int cch = MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(cch > 0 ? static_cast<size_t>(cch) : 0, L'\0');
    if (cch > 0)
        MultiByteToWideChar(CP_ACP, 0, str.data(), static_cast<int>(str.size()), &wstr[0], cch);
    return wstr;
}

} // namespace

ChildRun RunChild(const std::vector<std::string>& astrArgs, const ChildOptions& options)
{
    ChildRun run;
    std::vector<std::wstring> awstrArgs;
    for (const std::string& str : astrArgs)
        awstrArgs.push_back(WideFromAnsi(str));
    DebugRunOptions debugOptions;
    debugOptions.bFollowChildren = options.bFollowChildren;
    debugOptions.dwTimeoutMs = options.nTimeoutMs;
    CCollector collector(run);
    DebugTreeResult result;
    DebugRunTree(awstrArgs, debugOptions, &collector, &result);

    run.bClean = result.bAllClean;
    run.bTimedOut = result.bTimedOut;
    run.bInterrupted = result.bInterrupted;
    if (!result.program.bStarted || !DebugRunClean(result.program)) {
        run.strEnding = DescribeDebugRun(result.program);
    } else {
        // The program itself ended well; the first descendant that did not is the news.
        for (const ChildProcess& process : run.aProcesses) {
            if (!process.bClean) {
                run.strEnding = "started " + process.strName + ", which " + process.strEnding;
                break;
            }
        }
        if (run.strEnding.empty())
            run.strEnding = DescribeDebugRun(result.program);
    }
    if (result.bTimedOut)
        run.strEnding = "timed out after " + std::to_string(options.nTimeoutMs) + " ms; " + run.strEnding;
    return run;
}

} // namespace KAVRA::REPORT

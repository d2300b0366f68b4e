// SPDX-License-Identifier: MIT
// Command line handling, kept free of I/O so tests can drive it.
#ifndef KAVRA_REPORT_CLI_H
#define KAVRA_REPORT_CLI_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/summary.h"

namespace KAVRA::REPORT {

enum ExitStatus : int {
    kExitClean = 0,
    kExitNewLeaks = 1,
    kExitBadInput = 2,
    kExitProgramFailed = 3,
    kExitInterrupted = 4, // SIGINT or SIGTERM reached the tool while PROGRAM ran
};

struct Options {
    std::string strFormat = "text"; // a name in OutputFormats()
    std::optional<std::size_t> nDumpBytes = 64; // none: all
    std::vector<std::string> astrInputs;        // none, or "-": standard input
    std::string strBaseline;
    std::string strWriteBaseline;
    std::string strPathPrefix;            // sites under it are shown relative to it
    std::string strSourceLink;            // html: link template with {file} and {line}
    std::string strOutput;                // where the result goes; empty: standard output
    std::string strSaveJson;              // where the run is also kept as JSON; empty: nowhere
    bool bCountNull = false;              // null records count as leaks
    std::vector<std::string> astrProgram; // after "--": run it and read its report
    unsigned nTimeoutMs = 0;              // PROGRAM is killed after this long; 0: never
    bool bHelp = false;
    bool bVersion = false;
};

struct ParsedArgs {
    Options options;
    std::string strError; // empty when the arguments are usable
};

ParsedArgs ParseArgs(const std::vector<std::string>& astrArgs);

std::string UsageText();
std::string VersionText();

// `strFile` relative to `strPrefix` when it lies under it ('/' and '\\' alike), else unchanged.
std::string StripPathPrefix(const std::string& strFile, const std::string& strPrefix);

// One input as read: a stream (a file, a program's standard error), or the whole texts of a
// debugger output stream. A file may also hold a frames stream or the tool's own JSON
// output; the caller turns frames into texts, RunReport reads the JSON.
struct ReportInput {
    InputInfo info;
    std::string_view svText;
    const std::vector<std::string>* pastrTexts = nullptr; // the texts, when not a stream
};

struct RunInput {
    std::vector<ReportInput> aInputs; // all summarized as one
    const std::string* pstrBaselineText = nullptr;
    std::string strBaselineName;
};

struct RunOutput {
    int nStatus = kExitClean;
    std::string strOut;
    std::string strErr;
    std::optional<std::string> strNewBaseline;
    std::optional<std::string> strSavedJson; // with --save-json
    std::size_t nRecords = 0;              // records read from the inputs
    std::vector<std::string_view> asvOther; // what is no part of a report, views into the inputs
};

RunOutput RunReport(const Options& options, const RunInput& input);

} // namespace KAVRA::REPORT

#endif

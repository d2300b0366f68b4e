// SPDX-License-Identifier: MIT
// Command line handling, kept free of I/O so tests can drive it.
#ifndef KAVRA_REPORT_CLI_H
#define KAVRA_REPORT_CLI_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KAVRA::REPORT {

enum ExitStatus : int { kExitClean = 0, kExitNewLeaks = 1, kExitBadInput = 2, kExitProgramFailed = 3 };

struct Options {
    std::string strFormat = "text"; // a name in OutputFormats()
    std::optional<std::size_t> nDumpBytes = 64; // none: all
    std::string strInput;                       // empty or "-": standard input
    std::string strBaseline;
    std::string strWriteBaseline;
    std::string strPathPrefix;            // sites under it are shown relative to it
    std::string strSourceLink;            // html: link template with {file} and {line}
    bool bCountNull = false;              // null records count as leaks
    std::vector<std::string> astrProgram; // after "--": run it and read its report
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

struct RunInput {
    std::string_view svReport;
    std::string strReportName;
    const std::string* pstrBaselineText = nullptr;
    std::string strBaselineName;
};

struct RunOutput {
    int nStatus = kExitClean;
    std::string strOut;
    std::string strErr;
    std::optional<std::string> strNewBaseline;
    std::size_t nRecords = 0;              // records read from the report
    std::vector<std::size_t> anOtherLines; // input lines that are no part of the report
};

RunOutput RunReport(const Options& options, const RunInput& input);

} // namespace KAVRA::REPORT

#endif

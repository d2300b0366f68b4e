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

enum class Format { Text, Json, Sarif, Junit };

struct Options {
    Format format = Format::Text;
    std::optional<std::size_t> nDumpBytes = 64; // none: all
    std::string strInput;                       // empty or "-": standard input
    std::string strBaseline;
    std::string strWriteBaseline;
    std::string strPathPrefix;            // sites under it are shown relative to it
    std::string strOutput;                // empty: standard output
    std::string strSaveReport;            // with a program: where its report is kept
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
    // The program run for this report, and how it ended (the JUnit output shows it).
    bool bProgram = false;
    bool bProgramClean = true;
    std::string strProgramEnding;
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

// SPDX-License-Identifier: MIT
#include "report/cli.h"

#include "report/baseline.h"
#include "report/digits.h"
#include "report/formats.h"
#include "report/junit_format.h"
#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

constexpr std::size_t kMaxShownErrors = 20;

bool ParseFormat(const std::string& strValue, Format& format)
{
    if (strValue == "text")
        format = Format::Text;
    else if (strValue == "json")
        format = Format::Json;
    else if (strValue == "sarif")
        format = Format::Sarif;
    else if (strValue == "junit")
        format = Format::Junit;
    else
        return false;
    return true;
}

bool ParseDumpBytes(const std::string& strValue, std::optional<std::size_t>& nLimit)
{
    if (strValue == "all") {
        nLimit.reset();
        return true;
    }
    std::int64_t n = 0;
    if (!ParseDecimal(strValue, false, 12, INT64_MAX, n))
        return false;
    // Wraps where std::size_t is 32 bits, as the limit always has.
    nLimit = static_cast<std::size_t>(n);
    return true;
}

// Returns an error message, empty on success.
std::string ApplyOption(const std::string& strName, const std::string& strValue, Options& o)
{
    if (strName == "--format") {
        if (!ParseFormat(strValue, o.format))
            return "unknown format '" + strValue + "' (text, json, sarif or junit)";
    } else if (strName == "--dump-bytes") {
        if (!ParseDumpBytes(strValue, o.nDumpBytes))
            return "--dump-bytes takes a number or 'all'";
    } else if (strName == "--baseline") {
        o.strBaseline = strValue;
    } else if (strName == "--path-prefix") {
        o.strPathPrefix = strValue;
    } else if (strName == "--output") {
        o.strOutput = strValue;
    } else if (strName == "--save-report") {
        o.strSaveReport = strValue;
    } else {
        o.strWriteBaseline = strValue;
    }
    return {};
}

bool TakesValue(const std::string& strName)
{
    return strName == "--format" || strName == "--dump-bytes" || strName == "--baseline" ||
           strName == "--write-baseline" || strName == "--path-prefix" || strName == "--output" ||
           strName == "--save-report";
}

std::string ApplyPositional(const std::string& strArg, Options& o, bool& bHaveInput)
{
    if (bHaveInput)
        return "only one report file may be given";
    o.strInput = strArg;
    bHaveInput = true;
    return {};
}

void AppendDiagnostics(std::string& strErr, const std::string& strName, const std::vector<Diagnostic>& aErrors,
                       const char* pszKind = "error")
{
    std::size_t nShown = 0;
    for (const Diagnostic& d : aErrors) {
        if (nShown++ == kMaxShownErrors)
            break;
        strErr += strName + ":" + std::to_string(d.nLine) + ": " + pszKind + ": " + d.strMessage + "\n";
    }
    if (aErrors.size() > kMaxShownErrors) {
        strErr += strName + ": " + std::to_string(aErrors.size() - kMaxShownErrors) + " more " + pszKind + "s\n";
    }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Render(const Options& options, const RunInput& input, const Summary& summary,
                   const std::vector<Block>& aBlocks)
{
    switch (options.format) {
    case Format::Junit: {
        JunitSuite suite;
        suite.strName = input.strReportName;
        suite.pSummary = &summary;
        suite.paBlocks = &aBlocks;
        suite.bProgram = input.bProgram;
        suite.bClean = input.bProgramClean;
        suite.strEnding = input.strProgramEnding;
        return FormatJunit({suite});
    }
    case Format::Json:
        return FormatJson(summary, aBlocks);
    case Format::Sarif:
        return FormatSarif(summary, aBlocks);
    case Format::Text:
        break;
    }
    TextOptions text;
    text.nDumpBytes = options.nDumpBytes;
    return FormatText(summary, aBlocks, text);
}

} // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& astrArgs)
{
    ParsedArgs result;
    Options& o = result.options;
    bool bHaveInput = false;
    for (std::size_t i = 0; i < astrArgs.size() && result.strError.empty(); ++i) {
        const std::string& strArg = astrArgs[i];
        if (strArg == "-" || strArg.empty() || strArg[0] != '-') {
            result.strError = ApplyPositional(strArg, o, bHaveInput);
        } else if (strArg == "--") {
            o.astrProgram.assign(astrArgs.begin() + static_cast<std::ptrdiff_t>(i) + 1, astrArgs.end());
            if (o.astrProgram.empty())
                result.strError = "'--' must be followed by the program to run";
            else if (bHaveInput)
                result.strError = "give a report file or a program to run, not both";
            break;
        } else if (strArg == "-h" || strArg == "--help") {
            o.bHelp = true;
        } else if (strArg == "--version") {
            o.bVersion = true;
        } else if (strArg == "--count-null") {
            o.bCountNull = true;
        } else {
            std::size_t nEq = strArg.find('=');
            std::string strName = strArg.substr(0, nEq);
            if (!TakesValue(strName)) {
                result.strError = "unknown option '" + strName + "'";
            } else if (nEq != std::string::npos) {
                result.strError = ApplyOption(strName, strArg.substr(nEq + 1), o);
            } else if (i + 1 < astrArgs.size()) {
                result.strError = ApplyOption(strName, astrArgs[++i], o);
            } else {
                result.strError = strName + " needs a value";
            }
        }
    }
    if (result.strError.empty() && !o.strSaveReport.empty() && o.astrProgram.empty())
        result.strError = "--save-report keeps the report of a program run with '-- PROGRAM'";
    return result;
}

std::string UsageText()
{
    return R"usage(Usage: kavra-report [options] [REPORT]
       kavra-report [options] -- PROGRAM [ARGS...]

Summarizes the leak report kavra writes when the program unloads. Reads
REPORT, or standard input when REPORT is omitted or "-". Other output mixed
into the report is ignored; LF, CRLF and CR CR LF line ends are accepted,
and so are UTF-8 and UTF-16 files with a byte order mark.

With "-- PROGRAM ARGS...", runs PROGRAM and reads the report it writes (its
standard error on Linux, its debugger output on Windows); the rest of its
output passes through. Exits 3 when PROGRAM does not end with status 0.

Options:
  --format text|json|sarif|junit
                            output format (default text)
  --dump-bytes N|all        bytes of each site's first block shown in text
                            output (default 64, 0 for none)
  --baseline FILE           known leaks; sites listed there do not fail; a
                            missing FILE is read as empty (with a note)
  --write-baseline FILE     write the current sites as a baseline
  --path-prefix DIR         show sites under DIR relative to it (baselines
                            then name them that way too)
  --output FILE             write the result to FILE, not to standard output
                            (which a PROGRAM's own output shares)
  --save-report FILE        with "-- PROGRAM", also keep the report it wrote in
                            FILE, for reading back later (by itself or with
                            others)
  --count-null              count null records as leaks (see below)
  -h, --help                show this help
  --version                 show the version

Sites are written FILE:LINE and listed by bytes, then blocks, most first;
ties go by file name and line. Every leaked block counts as one block. A
block whose recorded size is zero or negative counts as 0 bytes and has no
data rows. A record at address 0 with size 0 or less holds no memory (a
zero-size request answered with null): it is listed apart and does not
fail the run, unless --count-null is given.

Baseline file: one site per line, "file(line)" to accept any number of
blocks there, or "file(line) N" to accept at most N. Blank lines and lines
starting with '#' are ignored. A file name starting with '#', '%' or a blank
is written with that first byte as %XX, e.g. "%23tmp.c(3)".

Exit status:
  0  no leaks, or only known ones
  1  new leaks: a site missing from the baseline, or over its block count
  2  unreadable or malformed report or baseline, or bad usage; a malformed
     report prints only errors (FILE:LINE: error: ...) and no totals
  3  PROGRAM could not start, was killed, crashed or exited with a status
     other than 0
)usage";
}

std::string VersionText() { return std::string("kavra-report ") + KAVRA_TOOL_VERSION + "\n"; }

std::string StripPathPrefix(const std::string& strFile, const std::string& strPrefix)
{
    std::size_t n = strPrefix.size();
    while (n > 0 && IsSeparator(strPrefix[n - 1]))
        --n;
    if (n == 0 || strFile.size() <= n + 1 || !IsSeparator(strFile[n]))
        return strFile;
    for (std::size_t i = 0; i < n; ++i) {
        bool bSame = strFile[i] == strPrefix[i] || (IsSeparator(strFile[i]) && IsSeparator(strPrefix[i]));
        if (!bSame)
            return strFile;
    }
    return strFile.substr(n + 1);
}

RunOutput RunReport(const Options& options, const RunInput& input)
{
    RunOutput result;
    BaselineParse baseline;
    if (input.pstrBaselineText) {
        baseline = ParseBaseline(*input.pstrBaselineText);
        AppendDiagnostics(result.strErr, input.strBaselineName, baseline.aErrors);
    }
    ParseResult report = ParseReport(input.svReport);
    AppendDiagnostics(result.strErr, input.strReportName, report.aWarnings, "warning");
    AppendDiagnostics(result.strErr, input.strReportName, report.aErrors);
    result.nRecords = report.aBlocks.size();
    result.anOtherLines = std::move(report.anOtherLines);
    if (!report.aErrors.empty() || !baseline.aErrors.empty()) {
        result.nStatus = kExitBadInput;
        return result;
    }
    if (!options.strPathPrefix.empty()) {
        for (Block& b : report.aBlocks)
            b.strFile = StripPathPrefix(b.strFile, options.strPathPrefix);
    }
    Summary summary =
        Summarize(report.aBlocks, input.pstrBaselineText ? &baseline.baseline : nullptr, options.bCountNull);
    result.strOut = Render(options, input, summary, report.aBlocks);
    if (!options.strWriteBaseline.empty())
        result.strNewBaseline = WriteBaseline(summary);
    result.nStatus = summary.NewSites() > 0 ? kExitNewLeaks : kExitClean;
    return result;
}

} // namespace KAVRA::REPORT

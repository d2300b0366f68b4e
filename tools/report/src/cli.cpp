// SPDX-License-Identifier: MIT
#include "report/cli.h"

#include <algorithm>

#include "report/baseline.h"
#include "report/digits.h"
#include "report/formats.h"
#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

constexpr std::size_t kMaxShownErrors = 20;

std::string SetFormat(const std::string& strValue, Options& o)
{
    if (!FindFormat(strValue))
        return "unknown format '" + strValue + "' (" + FormatNames(false) + ")";
    o.strFormat = strValue;
    return {};
}

std::string SetDumpBytes(const std::string& strValue, Options& o)
{
    if (strValue == "all") {
        o.nDumpBytes.reset();
        return {};
    }
    std::int64_t n = 0;
    if (!ParseDecimal(strValue, false, 12, INT64_MAX, n))
        return "--dump-bytes takes a number or 'all'";
    // Wraps where std::size_t is 32 bits, as the limit always has.
    o.nDumpBytes = static_cast<std::size_t>(n);
    return {};
}

std::string SetSourceLink(const std::string& strValue, Options& o)
{
    if (strValue.find("{file}") == std::string::npos)
        return "--source-link needs a template with {file} (and {line}, if wanted)";
    o.strSourceLink = strValue;
    return {};
}

// One row per option: its names, whether it takes a value, and what it sets. An option that
// takes no value ignores the argument.
struct OptionSpec {
    const char* pszName;
    const char* pszAlias; // null: none
    bool bTakesValue;
    std::string (*pfnApply)(const std::string& strValue, Options& o);
};

const OptionSpec kaOptions[] = {
    {"--format", nullptr, true, SetFormat},
    {"--dump-bytes", nullptr, true, SetDumpBytes},
    {"--baseline", nullptr, true, [](const std::string& v, Options& o) { return o.strBaseline = v, std::string(); }},
    {"--write-baseline", nullptr, true,
     [](const std::string& v, Options& o) { return o.strWriteBaseline = v, std::string(); }},
    {"--path-prefix", nullptr, true,
     [](const std::string& v, Options& o) { return o.strPathPrefix = v, std::string(); }},
    {"--source-link", nullptr, true, SetSourceLink},
    {"--count-null", nullptr, false, [](const std::string&, Options& o) { return o.bCountNull = true, std::string(); }},
    {"--help", "-h", false, [](const std::string&, Options& o) { return o.bHelp = true, std::string(); }},
    {"--version", nullptr, false, [](const std::string&, Options& o) { return o.bVersion = true, std::string(); }},
};

const OptionSpec* FindOption(const std::string& strName)
{
    for (const OptionSpec& spec : kaOptions) {
        if (strName == spec.pszName || (spec.pszAlias && strName == spec.pszAlias))
            return &spec;
    }
    return nullptr;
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

std::string Render(const Options& options, const Summary& summary, const std::vector<Block>& aBlocks,
                   const std::string& strReportName)
{
    WriterOptions writer;
    writer.nDumpBytes = options.nDumpBytes;
    writer.strSourceLink = options.strSourceLink;
    writer.strReportName = strReportName;
    return FindFormat(options.strFormat)->pfnWrite(summary, aBlocks, writer);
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
        } else {
            std::size_t nEq = strArg.find('=');
            std::string strName = strArg.substr(0, nEq);
            const OptionSpec* pSpec = FindOption(strName);
            if (!pSpec) {
                result.strError = "unknown option '" + strName + "'";
            } else if (!pSpec->bTakesValue) {
                if (nEq != std::string::npos)
                    result.strError = strName + " takes no value";
                else
                    result.strError = pSpec->pfnApply({}, o);
            } else if (nEq != std::string::npos) {
                result.strError = pSpec->pfnApply(strArg.substr(nEq + 1), o);
            } else if (i + 1 < astrArgs.size()) {
                result.strError = pSpec->pfnApply(astrArgs[++i], o);
            } else {
                result.strError = strName + " needs a value";
            }
        }
    }
    return result;
}

std::string UsageText()
{
    std::string strText = R"usage(Usage: kavra-report [options] [REPORT]
       kavra-report [options] -- PROGRAM [ARGS...]

Summarizes the leak report kavra writes when the program unloads. Reads
REPORT, or standard input when REPORT is omitted or "-". Other output mixed
into the report is ignored; LF, CRLF and CR CR LF line ends are accepted,
and so are UTF-8 and UTF-16 files with a byte order mark.

With "-- PROGRAM ARGS...", runs PROGRAM and reads the report it writes (its
standard error on Linux, its debugger output on Windows); the rest of its
output passes through. Exits 3 when PROGRAM does not end with status 0.

Options:
@FORMAT@
  --dump-bytes N|all        bytes of each site's first block shown in text
                            output, of every block carried by html output
                            (default 64, 0 for none)
  --baseline FILE           known leaks; sites listed there do not fail; a
                            missing FILE is read as empty (with a note)
  --write-baseline FILE     write the current sites as a baseline
  --path-prefix DIR         show sites under DIR relative to it (baselines
                            then name them that way too)
  --source-link TEMPLATE    html: link each site to TEMPLATE with {file}
                            (percent-encoded) and {line} filled in, e.g.
                            "https://example.org/repo/blob/main/{file}#L{line}"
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
    // Padded to the column the other options' meanings start in; a list too long for it goes
    // on a line of its own.
    std::string strFormat = "  --format " + FormatNames(true);
    if (strFormat.size() + 2 > 28)
        strFormat += "\n" + std::string(28, ' ');
    else
        strFormat.resize(28, ' ');
    strFormat += "output format (default " + std::string(OutputFormats().front().pszName) + ")";
    strText.replace(strText.find("@FORMAT@"), 8, strFormat);
    return strText;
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
    result.strOut = Render(options, summary, report.aBlocks, input.strReportName);
    if (!options.strWriteBaseline.empty())
        result.strNewBaseline = FormatBaseline(summary, report.aBlocks);
    result.nStatus = summary.NewSites() > 0 ? kExitNewLeaks : kExitClean;
    return result;
}

} // namespace KAVRA::REPORT

// SPDX-License-Identifier: MIT
#include "report/cli.h"

#include <algorithm>

#include "report/baseline.h"
#include "report/digits.h"
#include "report/formats.h"
#include "report/json_input.h"
#include "report/parser.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

// Turns command-line arguments into Options, and inputs already held in memory into the output
// texts and exit status of a run. ParseArgs looks options up in a table whose setters check and
// store the values, and stops at the first error. RunReport gathers the blocks of its inputs into
// one list, strips the path prefix, has them summarized against the baseline and renders the
// chosen format. Blocks refer to their input by index, so the block list and the input list have
// to grow in step.
constexpr std::size_t kMaxShownErrors = 20;

// Like the other setters, returns an error message, or an empty string once the value is stored; a
// refused value leaves the options as they were. Render uses the result of FindFormat directly, so
// an unknown name must not get past here.
std::string SetFormat(const std::string& strValue, Options& o)
{
    if (!FindFormat(strValue))
        return "unknown format '" + strValue + "' (" + FormatNames(false) + ")";
    o.strFormat = strValue;
    return {};
}

std::string SetDumpBytes(const std::string& strValue, Options& o)
{
    // An empty optional means no limit, as distinct from 0, which asks for no bytes.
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

std::string SetTimeout(const std::string& strValue, Options& o)
{
    std::int64_t n = 0;
    // Zero is refused because nTimeoutMs uses it for no timeout. The upper bound gives 1000000 *
    // 1000 = 1000000000 milliseconds, which fits a 32-bit unsigned.
    if (!ParseDecimal(strValue, false, 7, 1000000, n) || n == 0)
        return "--timeout takes a whole number of seconds from 1 to 1000000";
    o.nTimeoutMs = static_cast<unsigned>(n) * 1000u;
    return {};
}

// One row per option: its names, whether it takes a value, and what it sets. An option that
// takes no value ignores the argument.
struct OptionRow {
    const char* pszName;
    const char* pszAlias; // null: none
    bool bTakesValue;
    std::string (*pfnApply)(const std::string& strValue, Options& o);
};

// The lambdas capture nothing, so they convert to plain function pointers; the comma in each
// stores the value and then yields an empty string, meaning success. A new option needs a row here
// and its own text in UsageText.
const OptionRow kaOptions[] = {
    {"--format", nullptr, true, SetFormat},
    {"--dump-bytes", nullptr, true, SetDumpBytes},
    {"--baseline", nullptr, true, [](const std::string& v, Options& o) { return o.strBaseline = v, std::string(); }},
    {"--write-baseline", nullptr, true,
     [](const std::string& v, Options& o) { return o.strWriteBaseline = v, std::string(); }},
    {"--path-prefix", nullptr, true,
     [](const std::string& v, Options& o) { return o.strPathPrefix = v, std::string(); }},
    {"--source-link", nullptr, true, SetSourceLink},
    {"--timeout", nullptr, true, SetTimeout},
    {"--output", nullptr, true, [](const std::string& v, Options& o) { return o.strOutput = v, std::string(); }},
    {"--save-json", nullptr, true, [](const std::string& v, Options& o) { return o.strSaveJson = v, std::string(); }},
    {"--count-null", nullptr, false, [](const std::string&, Options& o) { return o.bCountNull = true, std::string(); }},
    {"--help", "-h", false, [](const std::string&, Options& o) { return o.bHelp = true, std::string(); }},
    {"--version", nullptr, false, [](const std::string&, Options& o) { return o.bVersion = true, std::string(); }},
};

const OptionRow* FindOption(const std::string& strName)
{
    for (const OptionRow& row : kaOptions) {
        if (strName == row.pszName || (row.pszAlias && strName == row.pszAlias))
            return &row;
    }
    return nullptr;
}

std::string ApplyPositional(const std::string& strArg, Options& o, bool& bHaveInput)
{
    // Standard input can be read to its end only once, so a second "-" is refused, while a
    // repeated file name is accepted.
    if (strArg == "-" && std::find(o.astrInputs.begin(), o.astrInputs.end(), strArg) != o.astrInputs.end())
        return "standard input ('-') may be given once";
    o.astrInputs.push_back(strArg);
    bHaveInput = true;
    return {};
}

void AppendDiagnostics(std::string& strErr, const std::string& strName, const std::vector<Diagnostic>& aErrors,
                       const char* pszKind = "error")
{
    std::size_t nShown = 0;
    for (const Diagnostic& d : aErrors) {
        // With 25 entries, 20 are printed, the loop ends on the 21st and the line below reports 5
        // more.
        if (nShown++ == kMaxShownErrors)
            break;
        strErr += DisplayText(strName) + ":" + std::to_string(d.nLine) + ": " + pszKind + ": " + d.strMessage + "\n";
    }
    if (aErrors.size() > kMaxShownErrors) {
        strErr += DisplayText(strName) + ": " + std::to_string(aErrors.size() - kMaxShownErrors) + " more " + pszKind +
                  "s\n";
    }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Render(const Options& options, const Summary& summary, const std::vector<Block>& aBlocks)
{
    WriterOptions writer;
    writer.nDumpBytes = options.nDumpBytes;
    writer.strSourceLink = options.strSourceLink;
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
            // Everything after "--" belongs to the program, even words that look like options, so
            // the loop ends here. Only inputs named before it can conflict.
            o.astrProgram.assign(astrArgs.begin() + static_cast<std::ptrdiff_t>(i) + 1, astrArgs.end());
            if (o.astrProgram.empty())
                result.strError = "'--' must be followed by the program to run";
            else if (bHaveInput)
                result.strError = "give report files or a program to run, not both";
            break;
        } else {
            // Without '=', nEq is npos and substr takes the whole argument as the name. Only the
            // first '=' divides, so the value of "--source-link=..." may contain more of them.
            std::size_t nEq = strArg.find('=');
            std::string strName = strArg.substr(0, nEq);
            const OptionRow* pRow = FindOption(strName);
            if (!pRow) {
                result.strError = "unknown option '" + strName + "'";
            } else if (!pRow->bTakesValue) {
                if (nEq != std::string::npos)
                    result.strError = strName + " takes no value";
                else
                    result.strError = pRow->pfnApply({}, o);
            } else if (nEq != std::string::npos) {
                result.strError = pRow->pfnApply(strArg.substr(nEq + 1), o);
            } else if (i + 1 < astrArgs.size()) {
                // The next argument is the value whatever it looks like, even when it starts with
                // '-'; advancing i keeps the loop from reading it again.
                result.strError = pRow->pfnApply(astrArgs[++i], o);
            } else {
                result.strError = strName + " needs a value";
            }
        }
    }
    if (result.strError.empty() && o.nTimeoutMs && o.astrProgram.empty())
        result.strError = "--timeout applies to '-- PROGRAM' only";
    return result;
}

std::string UsageText()
{
    std::string strText = R"usage(Usage: kavra-report [options] [INPUT...]
       kavra-report [options] -- PROGRAM [ARGS...]

Summarizes the leak report kavra writes when the program unloads. Reads
each INPUT, or standard input when none is given or for "-": a report
file, a directory of them, a frames file of kavra-capture --frames (one
input per process), or JSON this tool wrote. Several inputs are summarized
as one, and each site names the inputs it leaked in. Other output mixed
into a report is ignored; LF, CRLF and CR CR LF line ends are accepted,
and so are UTF-8 and UTF-16 files with a byte order mark.

With "-- PROGRAM ARGS...", runs PROGRAM and reads the report it writes (its
standard error on Linux, its debugger output on Windows); the rest of its
output passes through. Exits 3 when PROGRAM does not end with status 0.
SIGINT and SIGTERM are passed on to PROGRAM.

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
  --output FILE             write the result to FILE, not to standard output
                            (which a PROGRAM's own output shares)
  --save-json FILE          also keep the run as JSON in FILE, with how each
                            program ended, to be read back with others later
  --count-null              count null records as leaks (see below)
  --timeout SECONDS         with -- PROGRAM: kill it after that long (exit 3)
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
  2  an unreadable or malformed input or baseline, or bad usage; a
     malformed report prints only errors (FILE:LINE: error: ...) and no
     totals
  3  PROGRAM (or a process in an input) could not start, was killed,
     crashed, exited with a status other than 0, or ran past --timeout
  4  interrupted: SIGINT or SIGTERM reached the tool while PROGRAM ran
)usage";
    // Padded to the column the other options' meanings start in; names too long for it put
    // the meaning on a line of its own, as the other long options do.
    std::string strFormat = "  --format " + FormatNames(true);
    std::size_t nLineStart = 0;
    // Meanings start at column 28, after at least two blanks, so up to 26 characters fit on one
    // line. A longer text gets a line break and then 28 blanks, counted from nLineStart.
    if (strFormat.size() + 2 > 28) {
        strFormat += '\n';
        nLineStart = strFormat.size();
    }
    strFormat.resize(std::max<std::size_t>(strFormat.size() + 2, nLineStart + 28), ' ');
    strFormat += "output format (default " + std::string(OutputFormats().front().pszName) + ")";
    // 8 is the length of "@FORMAT@". The marker has to stay in the text above, since replace
    // throws when find returns npos.
    strText.replace(strText.find("@FORMAT@"), 8, strFormat);
    return strText;
}

std::string VersionText() { return std::string("kavra-report ") + KAVRA_TOOL_VERSION + "\n"; }

// Removes the prefix and the separator after it when strFile lies below that directory, and
// otherwise returns strFile unchanged. Both kinds of slash compare equal and those ending the
// prefix are dropped, so "src/" turns "src/a.c" and "src\a.c" into "a.c"; letter case has to
// match.
std::string StripPathPrefix(const std::string& strFile, const std::string& strPrefix)
{
    std::size_t n = strPrefix.size();
    while (n > 0 && IsSeparator(strPrefix[n - 1]))
        --n;
    // A separator must follow the prefix, so "src" does not cut "src2/a.c", and at least one
    // character must follow that, so no name becomes empty. The size test comes first and keeps
    // strFile[n] in range. A prefix made only of separators strips nothing.
    if (n == 0 || strFile.size() <= n + 1 || !IsSeparator(strFile[n]))
        return strFile;
    for (std::size_t i = 0; i < n; ++i) {
        bool bSame = strFile[i] == strPrefix[i] || (IsSeparator(strFile[i]) && IsSeparator(strPrefix[i]));
        if (!bSame)
            return strFile;
    }
    return strFile.substr(n + 1);
}

namespace {

// Reads one input into `all`, its blocks' nInput numbered after the inputs already there.
// Returns false when it cannot be read as a whole.
bool ReadInput(const ReportInput& in, ParseResult& all, std::vector<InputInfo>& aInputs, std::string& strErr)
{
    std::size_t nFirst = aInputs.size();
    ParseResult r;
    // Separate texts go to ParseTexts with their boundaries intact. The output of a process is not
    // tried as JSON, so a program that prints JSON is still searched for a leak report.
    if (in.pastrTexts) {
        r = ParseTexts(*in.pastrTexts);
    } else if (!in.info.bProcess && LooksLikeJson(in.svText)) {
        JsonReport json;
        std::string strError;
        if (!ReadJsonReport(in.svText, in.info.strName, json, strError)) {
            strErr += DisplayText(in.info.strName) + ": error: " + strError + "\n";
            return false;
        }
        r.aBlocks = std::move(json.aBlocks);
        aInputs.insert(aInputs.end(), json.aInputs.begin(), json.aInputs.end());
    } else {
        r = ParseReport(in.svText);
    }
    // Plain text, or JSON that lists no inputs, has added nothing so far; in.info then gives its
    // blocks an entry to refer to.
    if (aInputs.size() == nFirst)
        aInputs.push_back(in.info);
    AppendDiagnostics(strErr, in.info.strName, r.aWarnings, "warning");
    AppendDiagnostics(strErr, in.info.strName, r.aErrors);
    // Blocks number their input from 0 within what was just read: with two entries already
    // present, nFirst is 2 and 0 becomes 2. They are appended even when there were errors, because
    // RunReport still summarizes them for JUnit.
    for (Block& b : r.aBlocks) {
        b.nInput += nFirst;
        all.aBlocks.push_back(std::move(b));
    }
    all.asvOther.insert(all.asvOther.end(), r.asvOther.begin(), r.asvOther.end());
    return r.aErrors.empty();
}

// A process that did not end by its own exit with status 0 may have written no report, or half
// of one: that is never a clean run. Says how each ended; returns whether any did so.
bool NoteFailedProcesses(const std::vector<InputInfo>& aInputs, const std::vector<Block>& aBlocks, std::string& strErr)
{
    // Counts the records of each input, to tell a report that may be cut short from none at all.
    // The indexing relies on the shift ReadInput made to nInput.
    std::vector<std::size_t> anRecords(aInputs.size());
    for (const Block& b : aBlocks)
        anRecords[b.nInput] += 1;
    bool bFailed = false;
    for (std::size_t i = 0; i < aInputs.size(); ++i) {
        if (!aInputs[i].bProcess || aInputs[i].bClean)
            continue;
        bFailed = true;
        strErr += "kavra-report: " + DisplayText(aInputs[i].strName) + " " + DisplayText(aInputs[i].strEnding) +
                  (anRecords[i] > 0 ? "; its leak report may be incomplete\n" : "; it wrote no leak report\n");
    }
    return bFailed;
}

} // namespace

RunOutput RunReport(const Options& options, const RunInput& input)
{
    RunOutput result;
    BaselineParse baseline;
    // A null pointer means no baseline was given. An empty text is a baseline without entries and
    // is still passed to Summarize.
    if (input.pstrBaselineText) {
        baseline = ParseBaseline(*input.pstrBaselineText);
        AppendDiagnostics(result.strErr, input.strBaselineName, baseline.aErrors);
    }
    ParseResult report;
    std::vector<InputInfo> aInputs;
    bool bReadable = true;
    for (const ReportInput& in : input.aInputs) {
        std::size_t nFirst = aInputs.size();
        if (ReadInput(in, report, aInputs, result.strErr))
            continue;
        // The loop goes on after a bad input, so one run reports the errors of all of them. A JSON
        // input that failed has added no entry and gets one here; then every entry that came from
        // this input is marked, which may be several for JSON.
        bReadable = false;
        if (aInputs.size() == nFirst)
            aInputs.push_back(in.info);
        for (std::size_t i = nFirst; i < aInputs.size(); ++i)
            aInputs[i].bUnreadable = true;
    }
    result.nRecords = report.aBlocks.size();
    result.asvOther = std::move(report.asvOther);
    // Has to run before aInputs is moved into a summary, and runs before bad input ends the
    // function, so a failed program is named in both cases.
    bool bProcessFailed = NoteFailedProcesses(aInputs, report.aBlocks, result.strErr);
    if (!bReadable || !baseline.aErrors.empty()) {
        // A failed program outranks bad input, since a report it left half written can be what
        // made the input bad.
        result.nStatus = bProcessFailed ? kExitProgramFailed : kExitBadInput;
        // JUnit still names every input, so a dashboard shows what could not be read and
        // which program failed; the other formats give no verdict on bad input.
        if (options.strFormat == "junit") {
            // A baseline with errors is left out whole, so that sites are not judged by the part
            // of it that could be read.
            bool bBaseline = input.pstrBaselineText && baseline.aErrors.empty();
            Summary summary = Summarize(report.aBlocks, bBaseline ? &baseline.baseline : nullptr, options.bCountNull);
            summary.aInputs = std::move(aInputs);
            result.strOut = Render(options, summary, report.aBlocks);
        }
        return result;
    }
    // Comes before Summarize, so the sites carry their short names when they meet the baseline,
    // whose entries must use those names too. The saved JSON and the new baseline are made from
    // the same shortened names.
    if (!options.strPathPrefix.empty()) {
        for (Block& b : report.aBlocks)
            b.strFile = StripPathPrefix(b.strFile, options.strPathPrefix);
    }
    Summary summary =
        Summarize(report.aBlocks, input.pstrBaselineText ? &baseline.baseline : nullptr, options.bCountNull);
    summary.aInputs = std::move(aInputs);
    result.strOut = Render(options, summary, report.aBlocks);
    if (!options.strSaveJson.empty())
        result.strSavedJson = FormatJson(summary, report.aBlocks);
    if (!options.strWriteBaseline.empty())
        result.strNewBaseline = FormatBaseline(summary, report.aBlocks);
    // The order of the tests ranks the results: a failed program hides new leaks, as its report
    // may be incomplete, and kExitClean is left when neither applies.
    result.nStatus = bProcessFailed ? kExitProgramFailed : summary.NewSites() > 0 ? kExitNewLeaks : kExitClean;
    return result;
}

} // namespace KAVRA::REPORT

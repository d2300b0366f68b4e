// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/cli.h"
#include "report/decode.h"
#include "report/file_io.h"

using namespace KAVRA::REPORT;

namespace {

int Fail(const std::string& strMessage)
{
    WriteStream(stderr, "kavra-report: " + strMessage + "\n");
    return kExitBadInput;
}

bool LoadReport(const Options& options, std::string& strText, std::string& strName, std::string& strError)
{
    if (options.strInput.empty() || options.strInput == "-") {
        strName = "<stdin>";
        if (!ReadStream(stdin, strText, strError))
            return false;
    } else {
        strName = options.strInput;
        if (!ReadWholeFile(options.strInput, strText, strError))
            return false;
    }
    return DecodeText(strText, strError);
}

// The lines of `strText` that are no part of the report, with their own line ends.
std::string OtherOutput(const std::string& strText, const std::vector<std::size_t>& anLines)
{
    std::string strOut;
    std::size_t nNumber = 0, nPos = 0, nNext = 0;
    for (std::size_t nWanted : anLines) {
        while (nNumber < nWanted && nPos < strText.size()) {
            std::size_t nEnd = strText.find('\n', nPos);
            nNext = nEnd == std::string::npos ? strText.size() : nEnd + 1;
            if (++nNumber == nWanted)
                strOut.append(strText, nPos, nNext - nPos);
            nPos = nNext;
        }
    }
    return strOut;
}

} // namespace

int main(int argc, char** argv)
{
    SetBinaryMode(stdin);
    SetBinaryMode(stdout);
    ParsedArgs args = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.strError.empty())
        return Fail(args.strError + "\nTry 'kavra-report --help'.");
    const Options& options = args.options;
    if (options.bHelp) {
        WriteStream(stdout, UsageText());
        return kExitClean;
    }
    if (options.bVersion) {
        WriteStream(stdout, VersionText());
        return kExitClean;
    }

    RunInput input;
    std::string strReport, strBaseline, strError;
    if (!options.strBaseline.empty()) {
        bool bMissing = false;
        if (ReadWholeFile(options.strBaseline, strBaseline, strError, &bMissing)) {
            if (!DecodeText(strBaseline, strError))
                return Fail("cannot read baseline " + options.strBaseline + ": " + strError);
        } else if (bMissing) {
            // A first CI run has no baseline yet: every leak is new.
            WriteStream(stderr, "kavra-report: note: baseline " + options.strBaseline +
                                    " does not exist; read as empty (create it with --write-baseline)\n");
        } else {
            return Fail("cannot read baseline " + options.strBaseline + ": " + strError);
        }
        input.pstrBaselineText = &strBaseline;
        input.strBaselineName = options.strBaseline;
    }

    ChildRun child;
    if (!options.astrProgram.empty()) {
        child = RunChild(options.astrProgram);
        strReport = std::move(child.strReport);
        input.strReportName = options.astrProgram[0];
        input.bProgram = true;
        input.bProgramClean = child.bClean;
        input.strProgramEnding = child.strEnding;
        if (!options.strSaveReport.empty() && !WriteWholeFile(options.strSaveReport, strReport, strError))
            return Fail("cannot write " + options.strSaveReport + ": " + strError);
    } else if (!LoadReport(options, strReport, input.strReportName, strError)) {
        return Fail("cannot read " + input.strReportName + ": " + strError);
    }
    input.svReport = strReport;

    RunOutput result = RunReport(options, input);
    if (!options.astrProgram.empty()) {
        std::string strOther = OtherOutput(strReport, result.anOtherLines);
        if (!strOther.empty() && strOther.back() != '\n')
            strOther += '\n';
        WriteStream(stderr, strOther);
    }
    WriteStream(stderr, result.strErr);
    bool bProgramFailed = !options.astrProgram.empty() && !child.bClean;
    // A program that died before unloading wrote no report: that is no verdict of "no leaks".
    // JUnit says so itself, in a failed case of its own.
    if (!bProgramFailed || result.nRecords > 0 || options.format == Format::Junit) {
        if (options.strOutput.empty())
            WriteStream(stdout, result.strOut);
        else if (!WriteWholeFile(options.strOutput, result.strOut, strError))
            return Fail("cannot write " + options.strOutput + ": " + strError);
    }
    if (result.strNewBaseline && !bProgramFailed &&
        !WriteWholeFile(options.strWriteBaseline, *result.strNewBaseline, strError)) {
        return Fail("cannot write baseline " + options.strWriteBaseline + ": " + strError);
    }
    if (bProgramFailed) {
        WriteStream(stderr, "kavra-report: " + options.astrProgram[0] + " " + child.strEnding +
                                (result.nRecords > 0 ? "; its leak report may be incomplete\n"
                                                     : "; it wrote no leak report\n"));
        return kExitProgramFailed;
    }
    return result.nStatus;
}

// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frames.h"
#include "report/child.h"
#include "report/cli.h"
#include "report/decode.h"
#include "report/file_io.h"

using namespace KAVRA::REPORT;

namespace {

// Runs the command line tool: it parses the options, loads the baseline, gathers inputs, has
// RunReport build the results, writes them and picks the exit status. Inputs come either from
// files and stdin, through CInputFiles, or from a program run by RunChild, through ProcessInputs.
// In both cases a ReportInput only refers to text owned elsewhere, so that owner must live until
// the results are written. Problems and notes go to stderr, which leaves stdout to the report.
int Fail(const std::string& strMessage)
{
    WriteStream(stderr, "kavra-report: " + strMessage + "\n");
    return kExitBadInput;
}

// The inputs named on the command line, read whole; a directory stands for the regular files
// in it, in name order. Each one that cannot be read is named in astrErrors.
class CInputFiles {
public:
    void Add(const std::string& strArg)
    {
        if (strArg == "-") {
            std::string& strText = m_astrTexts.emplace_back();
            std::string strError;
            // A failed read adds an error but no input; its text stays in m_astrTexts with nothing
            // referring to it.
            if (!ReadStream(stdin, strText, strError) || !DecodeText(strText, strError))
                m_astrErrors.push_back("cannot read <stdin>: " + strError);
            else
                AddInput("<stdin>");
            return;
        }
        std::error_code ec;
        // With an error code a missing path gives false instead of throwing, so it reaches AddFile
        // and is reported there as unreadable.
        if (std::filesystem::is_directory(strArg, ec)) {
            AddDirectory(strArg);
            return;
        }
        AddFile(strArg);
    }

    // The inputs hold views and pointers into this object, so copies of them are valid only while
    // it lives.
    const std::vector<std::string>& Errors() const { return m_astrErrors; }
    const std::vector<ReportInput>& Inputs() const { return m_aInputs; }

private:
    void AddDirectory(const std::string& strDir)
    {
        std::error_code ec;
        std::vector<std::filesystem::path> aPaths;
        // increment(ec) is used because ++ would throw on an error. Subdirectories are not
        // entered.
        for (std::filesystem::directory_iterator it(strDir, ec), end; !ec && it != end; it.increment(ec)) {
            // A separate code, so that an entry whose type cannot be read is skipped without
            // ending the listing.
            std::error_code ecType;
            if (it->is_regular_file(ecType))
                aPaths.push_back(it->path());
        }
        // A listing that breaks off adds none of the paths found so far, so a partial directory
        // does not pass for a whole one.
        if (ec) {
            m_astrErrors.push_back("cannot read directory " + strDir + ": " + ec.message());
            return;
        }
        // The iteration order is unspecified; sorting makes the order of inputs repeatable.
        std::sort(aPaths.begin(), aPaths.end());
        for (const std::filesystem::path& path : aPaths)
            AddFile(path.string());
    }

    void AddFile(const std::string& strPath)
    {
        // The new text must be the last in the deque when AddInput runs, since AddInput takes its
        // view from back().
        std::string& strText = m_astrTexts.emplace_back();
        std::string strError;
        if (!ReadWholeFile(strPath, strText, strError))
            m_astrErrors.push_back("cannot read " + strPath + ": " + strError);
        else if (KAVRA::CAPTURE::LooksLikeFrames(strText))
            AddFrames(strPath, strText);
        else if (!DecodeText(strText, strError))
            m_astrErrors.push_back("cannot read " + strPath + ": " + strError);
        else
            AddInput(strPath);
    }

    // What kavra-capture --frames wrote: one input for each process, its texts whole.
    void AddFrames(const std::string& strPath, const std::string& strBytes)
    {
        // Decoded straight into the deque, because the inputs below keep pointers to the text
        // lists inside this run.
        KAVRA::CAPTURE::FramedRun& run = m_aRuns.emplace_back();
        std::string strError;
        if (!KAVRA::CAPTURE::DecodeFrames(strBytes, run, strError)) {
            m_astrErrors.push_back("cannot read " + strPath + ": " + strError);
            return;
        }
        // An incomplete capture is only warned about; the processes decoded from it still become
        // inputs.
        if (!run.bComplete) {
            WriteStream(stderr, "kavra-report: warning: " + strPath + " ends before the capture's end (" +
                                    run.strEnding + "); its processes are read as far as it goes\n");
        }
        for (const KAVRA::CAPTURE::FramedProcess& process : run.aProcesses) {
            ReportInput& in = m_aInputs.emplace_back();
            in.info.strName = strPath + ": " + process.strName;
            in.info.bProcess = true;
            in.info.bEnded = process.bEnded;
            in.info.bClean = process.bClean;
            in.info.strEnding = process.strEnding;
            in.pastrTexts = &process.astrTexts;
        }
    }

    void AddInput(const std::string& strName)
    {
        // Call only once the last text has been read and decoded: a later change to the string
        // could leave the view stale.
        ReportInput& in = m_aInputs.emplace_back();
        in.info.strName = strName;
        in.svText = m_astrTexts.back();
    }

    // Deques: the inputs' views into them stay valid as they grow.
    std::deque<std::string> m_astrTexts;
    std::deque<KAVRA::CAPTURE::FramedRun> m_aRuns;
    std::vector<ReportInput> m_aInputs;
    std::vector<std::string> m_astrErrors;
};

// The inputs refer to the texts inside child, which must outlive them and stay unchanged.
std::vector<ReportInput> ProcessInputs(const ChildRun& child, const std::string& strProgram)
{
    std::vector<ReportInput> aInputs;
    // A program that never started is no process of the run, but its input says why.
    if (child.aProcesses.empty()) {
        ReportInput& in = aInputs.emplace_back();
        in.info.strName = strProgram;
        in.info.bProcess = true;
        in.info.bClean = child.bClean;
        in.info.strEnding = child.strEnding;
    }
    for (const ChildProcess& process : child.aProcesses) {
        ReportInput& in = aInputs.emplace_back();
        in.info.strName = process.strName;
        in.info.bProcess = true;
        in.info.bEnded = process.bEnded;
        in.info.bClean = process.bClean;
        in.info.strEnding = process.strEnding;
        // Segmented output is passed on as separate texts, keeping their boundaries; otherwise the
        // first text is read as one stream. A process without texts still gets an input, which
        // carries how it ended.
        if (process.bSegmented)
            in.pastrTexts = &process.astrTexts;
        else if (!process.astrTexts.empty())
            in.svText = process.astrTexts.front();
    }
    return aInputs;
}

// A missing baseline reads as empty, with a note: a first CI run has none yet, and every
// leak is new.
bool LoadBaseline(const std::string& strPath, std::string& strText, std::string& strError)
{
    // Tells a file that does not exist from one that cannot be read; only the first is forgiven.
    bool bMissing = false;
    if (ReadWholeFile(strPath, strText, strError, &bMissing))
        return DecodeText(strText, strError);
    if (!bMissing)
        return false;
    WriteStream(stderr, "kavra-report: note: baseline " + strPath +
                            " does not exist; read as empty (create it with --write-baseline)\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Both modes must be set before the first byte passes through either stream.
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
    std::string strBaseline, strError;
    if (!options.strBaseline.empty()) {
        // Loaded before any program is started, so an unreadable baseline ends the run before the
        // program has done its work.
        if (!LoadBaseline(options.strBaseline, strBaseline, strError))
            return Fail("cannot read baseline " + options.strBaseline + ": " + strError);
        // The pointer stays unset without the option, while a missing baseline file gives a
        // pointer to an empty text. strBaseline has to outlive RunReport for this.
        input.pstrBaselineText = &strBaseline;
        input.strBaselineName = options.strBaseline;
    }

    bool bProgram = !options.astrProgram.empty();
    // Both owners are declared outside the branches because input.aInputs refers into them until
    // the end of main.
    ChildRun child;
    CInputFiles files;
    if (bProgram) {
        ChildOptions childOptions;
        childOptions.nTimeoutMs = options.nTimeoutMs;
        child = RunChild(options.astrProgram, childOptions);
        input.aInputs = ProcessInputs(child, options.astrProgram[0]);
    } else {
        if (options.astrInputs.empty())
            files.Add("-");
        for (const std::string& strArg : options.astrInputs)
            files.Add(strArg);
        // Each problem is printed before leaving, so one run shows all of them. A single
        // unreadable input is enough to stop the report.
        for (const std::string& strProblem : files.Errors())
            WriteStream(stderr, "kavra-report: " + strProblem + "\n");
        if (!files.Errors().empty())
            return kExitBadInput;
        input.aInputs = files.Inputs();
    }

    RunOutput result = RunReport(options, input);
    if (bProgram) {
        // Text of the program that was not part of its leak report is passed on to stderr. The
        // added line end keeps the tool's own messages from starting in the middle of the
        // program's last line.
        std::string strOther;
        for (std::string_view sv : result.asvOther)
            strOther.append(sv);
        if (!strOther.empty() && strOther.back() != '\n')
            strOther += '\n';
        WriteStream(stderr, strOther);
    }
    WriteStream(stderr, result.strErr);
    // Applies only when a program was run here; with files, child was never filled in.
    bool bProgramFailed = bProgram && !child.bClean;
    // A program that died before unloading wrote no report: that is no verdict of "no leaks".
    // JUnit says so itself, in a failed case of its own; the kept JSON says how it ended.
    if (!bProgramFailed || result.nRecords > 0 || options.strFormat == "junit") {
        if (options.strOutput.empty())
            WriteStream(stdout, result.strOut);
        else if (!WriteWholeFile(options.strOutput, result.strOut, strError))
            return Fail("cannot write " + options.strOutput + ": " + strError);
    }
    if (result.strSavedJson && !WriteWholeFile(options.strSaveJson, *result.strSavedJson, strError))
        return Fail("cannot write " + options.strSaveJson + ": " + strError);
    // Nor is a report that a process may have left unfinished a baseline.
    if (result.strNewBaseline && !bProgramFailed && result.nStatus != kExitProgramFailed &&
        !WriteWholeFile(options.strWriteBaseline, *result.strNewBaseline, strError)) {
        return Fail("cannot write baseline " + options.strWriteBaseline + ": " + strError);
    }
    // Checked after the writes above, so an interrupted run still leaves the output they allow.
    // This status takes precedence over that of a failed program.
    if (child.bInterrupted) {
        WriteStream(stderr, "kavra-report: " + child.strEnding + "; it was passed on to the program\n");
        return kExitInterrupted;
    }
    // A failed program outranks the report's own verdict: if it leaked and also ended badly, the
    // caller sees kExitProgramFailed.
    return bProgramFailed ? kExitProgramFailed : result.nStatus;
}

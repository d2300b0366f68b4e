// SPDX-License-Identifier: MIT
// Runs a test's helper program and collects what it writes to one of its output streams.
#ifndef KAVRA_RUN_PROGRAM_H
#define KAVRA_RUN_PROGRAM_H

#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif
#include "frames.h"

struct ProgramRun {
    int nExit = -1; // -1 when the program could not be started, kHungExit when it was killed
    std::string output;
};

// A program still running this long (by default) after its start has hung: it is killed, its
// exit status reads kHungExit and its output ends with a line that names it. Far above any
// run's time on a loaded machine, below the test runner's own timeout, so a hang fails with
// the program's name instead of the runner's silence.
constexpr int kRunDeadlineSeconds = 300;
constexpr int kHungExit = -2;

enum class Stream { Stdout, Stderr, Both };

#ifndef _WIN32
// The command that starts the helper argv: argv itself, or on a cross-built target the
// emulator's command followed by argv. Made before the fork, since the child of a threaded
// test program may not touch the heap; Exec runs it in the child and returns only on failure.
class HelperCommand {
public:
    explicit HelperCommand(const std::vector<std::string>& argv);
    HelperCommand(const HelperCommand&) = delete;
    HelperCommand& operator=(const HelperCommand&) = delete;
    void Exec() { execvp(m_apsz[0], m_apsz.data()); }

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_apsz;
};
#endif

// argv[0] is the program's path; the other streams stay the caller's.
ProgramRun RunProgram(const std::vector<std::string>& argv, Stream stream, int nDeadlineSeconds = kRunDeadlineSeconds);

// The line that ends the output of a program killed at the deadline.
inline std::string HungNote(const std::string& program, int nDeadlineSeconds)
{
    return "\n[" + program + " was still running after " + std::to_string(nDeadlineSeconds) + " s and was killed]\n";
}

// The folder of the running program, with a trailing separator.
std::string ProgramDir(const char* pszArgv0);
// The folder of the running test program, where the helpers it starts are built; set by the
// main() that the programs linking this share (helper_main.cpp).
extern std::string g_programDir;

// The debugger texts of kavra-capture's frames, every process's in turn, each as
// "<length>:<bytes>\n": the form the test hosts write their expected reports in. A stream
// that is no frames at all is returned unchanged.
inline std::string TextsOfFrames(const std::string& frames)
{
    KAVRA::CAPTURE::FramedRun run;
    std::string why;
    if (!KAVRA::CAPTURE::LooksLikeFrames(frames) || !KAVRA::CAPTURE::DecodeFrames(frames, run, why))
        return frames;
    std::string texts;
    for (const KAVRA::CAPTURE::FramedProcess& process : run.aProcesses) {
        for (const std::string& text : process.astrTexts)
            texts += std::to_string(text.size()) + ":" + text + "\n";
    }
    return texts;
}

// Runs a host of the test programs' folder and collects its leak report: on Windows the host
// runs under kavra-capture --frames, whose texts come back as TextsOfFrames gives them (and
// a host killed at the deadline keeps its note after them); on POSIX the report is the
// host's standard error.
inline ProgramRun RunReportingHost(const std::string& dir, const std::string& host,
                                   const std::vector<std::string>& args, int nDeadlineSeconds = kRunDeadlineSeconds)
{
#ifdef _WIN32
    std::vector<std::string> argv = {dir + "kavra-capture.exe", "--frames", dir + host + ".exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = RunProgram(argv, Stream::Stdout, nDeadlineSeconds);
    std::string note = run.nExit == kHungExit ? HungNote(argv[0], nDeadlineSeconds) : "";
    if (run.output.size() >= note.size() && run.output.compare(run.output.size() - note.size(), note.size(), note) == 0)
        run.output = TextsOfFrames(run.output.substr(0, run.output.size() - note.size())) + note;
    return run;
#else
    std::vector<std::string> argv = {dir + host};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Stream::Stderr, nDeadlineSeconds);
#endif
}

#endif

// SPDX-License-Identifier: MIT
// kavra-capture as a user runs it: every debugger text on standard output in call order,
// exceptions left to the program, the program's exit code, options before the program, frames
// alone on standard output, and failures in words; a whole process tree followed, each process
// in its own frames, a timeout that ends a tree that hangs; texts longer than the debug event
// can say; folders and arguments outside the ANSI code page. And kavra-report reading the
// report of a program's child the same way.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug_run.h"
#include "frames.h"
#include "support/run_program.h"

using namespace KAVRA::CAPTURE;

namespace {

// Callers list just what follows the tool's name. The path of kavra-capture.exe is put in front
// here, so an empty list still runs the tool, with no arguments at all. The list is taken by
// value, which leaves a caller's copy as it was. With Stream::Both a test can check how the texts
// and the program's own output interleave.
ProgramRun Capture(std::vector<std::string> args, Stream stream = Stream::Both)
{
    args.insert(args.begin(), g_programDir + "kavra-capture.exe");
    return RunProgram(args, stream);
}

std::string Child() { return g_programDir + "capture_child.exe"; }

// Standard output of a run given as UTF-16 arguments, each quoted so that it arrives exactly.
ProgramRun RunWide(const std::vector<std::wstring>& awstrArgs)
{
    // Returned as constructed when the pipe cannot be made or the program cannot start, so callers
    // see a run with no output read.
    ProgramRun run;
    // TRUE makes both ends of the pipe inheritable; the read end loses that again below.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr, hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
        return run;
    // The child is to hold the write end alone. With a read handle of its own, it would not see
    // the pipe break when this side closes.
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // With this flag all three standard handles come from si, so error and input have to be filled
    // in as well as output.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring wstrCmd = QuoteCommandLine(awstrArgs);
    // CreateProcessW may write into the command line it is given, so it gets a mutable copy with
    // its own terminator.
    std::vector<wchar_t> awch(wstrCmd.begin(), wstrCmd.end());
    awch.push_back(L'\0');
    PROCESS_INFORMATION pi;
    // Handle inheritance has to be on for the child to get the pipe. With no application name
    // given, Windows takes the program from the first quoted part of the command line.
    BOOL bStarted = CreateProcessW(nullptr, awch.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // This must come before the read loop: ReadFile reports the end of a pipe once every write
    // handle is closed, and our own copy would keep the loop waiting for ever.
    CloseHandle(hWrite);
    if (bStarted) {
        char buf[65536];
        DWORD cb = 0;
        // Read to the end before waiting for the process. A pipe's buffer is bounded, so a child
        // with more to write than fits would block while we waited for it to exit.
        while (ReadFile(hRead, buf, sizeof(buf), &cb, nullptr) && cb > 0)
            run.output.append(buf, cb);
        // The end of the output does not prove that the process has ended; asked too early,
        // GetExitCodeProcess gives STILL_ACTIVE (259) instead of the real code.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD dwExit = 0;
        GetExitCodeProcess(pi.hProcess, &dwExit);
        run.nExit = static_cast<int>(dwExit);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(hRead);
    return run;
}

FramedRun Decode(const std::string& frames)
{
    // The checks here are EXPECTs because gtest's ASSERT macros return void and cannot stand in a
    // function with a result. A bad stream therefore still comes back as a run, and callers assert
    // the number of processes before they index one.
    FramedRun run;
    std::string strError;
    EXPECT_TRUE(DecodeFrames(frames, run, strError)) << strError << "\n" << frames;
    // DecodeFrames also accepts a stream that stops short and then leaves bComplete false, so
    // success alone does not show that the run's end frame arrived.
    EXPECT_TRUE(run.bComplete) << frames;
    return run;
}

// The sizes are compared first: with a shorter str the subtraction would wrap round and compare
// would throw out_of_range.
bool EndsWith(const std::string& str, const std::string& strEnd)
{
    return str.size() >= strEnd.size() && str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// What capture_child sends, in order, for both "exit" and "crash"; "hang" stops after the first.
// The third text depends on the debugger: were the exception not passed on to the program, it
// would read "swallowed by the debugger".
const std::vector<std::string> kChildTexts = {"first text\r\n", "41 42 ", "handled by the program"};

TEST(CaptureTest, PrintsEveryTextAndKeepsTheExitCode)
{
    ProgramRun c = Capture({Child(), "exit", "7"});
    EXPECT_EQ(c.nExit, 7);
    // The child flushes its own line before it sends "41 42 ", which fixes the order of the two
    // streams. The last two texts stand side by side because the tool adds no line break between
    // texts.
    EXPECT_EQ(c.output, "first text\r\nthe program's own output\n41 42 handled by the program");

    // Standard output alone, since the decoder would refuse any stray bytes among the frames.
    c = Capture({"--frames", Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.nExit, 0);
    FramedRun run = Decode(c.output);
    // Has to be an ASSERT: the reference taken next would point at nothing in an empty list.
    ASSERT_EQ(run.aProcesses.size(), 1u);
    const FramedProcess& process = run.aProcesses[0];
    EXPECT_NE(process.nParentPid, 0u); // kavra-capture's own
    EXPECT_TRUE(EndsWith(process.strImage, "\\capture_child.exe")) << process.strImage;
    EXPECT_EQ(process.strName, "capture_child.exe (pid " + std::to_string(process.nPid) + ")");
    EXPECT_EQ(process.astrTexts, kChildTexts);
    EXPECT_TRUE(process.bClean);
    EXPECT_EQ(process.strEnding, "exited with status 0");
    EXPECT_EQ(run.strEnding, "exited with status 0");
    // The texts' own frames, byte for byte.
    std::string strPid = std::to_string(process.nPid);
    // The lengths count bytes: "first text" is 10 and its \r\n makes 12, "41 42 " is 6 with its
    // last space. The line break that closes a frame is not counted, so the first text is followed
    // by \r\n and then one more \n. The search starts at a T frame, which leaves out the header
    // and the S frame before it.
    EXPECT_NE(c.output.find("\nT " + strPid + " 12:first text\r\n\nT " + strPid + " 6:41 42 \nT " + strPid +
                            " 22:handled by the program\nE " + strPid + " exit 0 20:exited with status 0\n" +
                            "R done 20:exited with status 0\n"),
              std::string::npos)
        << c.output;
}

// A reader of --frames must be able to split standard output whatever the program prints.
TEST(CaptureTest, FramesAloneOnStandardOutput)
{
    ProgramRun c = Capture({"--frames", Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(Decode(c.output).aProcesses.at(0).astrTexts, kChildTexts);
    // The same run seen from the other side: with --frames the program's own line moves to
    // standard error. Whole equality also shows that the tool adds no words there for a program
    // that exits with 0.
    c = Capture({"--frames", Child(), "exit", "0"}, Stream::Stderr);
    EXPECT_EQ(c.output, "the program's own output\n");
    c = Capture({Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.output, "first text\r\nthe program's own output\n41 42 handled by the program");
}

TEST(CaptureTest, OptionsComeFirstAndDoubleDashEndsThem)
{
    // Each row is one run of the tool. After "--" even "-h" is a program's name, so that row fails
    // to start with 127 where a plain "-h" prints help. An option after the program belongs to the
    // program: the row ending in "--frames" still prints bare texts. The timeout rows cover zero,
    // a negative number, a trailing letter and a number too large, each refused with exit code 2.
    const struct {
        std::vector<std::string> args;
        int nExit;
        std::string expected; // found in the output
        // Part of what is checked: help that was asked for goes to standard output, complaints go
        // to standard error.
        Stream stream;
    } cases[] = {
        {{"--help"},
         0,
         "usage: kavra-capture [--frames] [--no-children] [--timeout SECONDS] [--] PROGRAM",
         Stream::Stdout},
        {{"-h"}, 0, "--frames", Stream::Stdout},
        {{"--version"}, 0, "kavra-capture " KAVRA_TOOL_VERSION "\n", Stream::Stdout},
        {{"--bogus", Child(), "exit", "0"}, 2, "kavra-capture: unknown option '--bogus'", Stream::Stderr},
        {{}, 2, "usage:", Stream::Stderr},
        {{"--frames"}, 2, "no program given", Stream::Stderr},
        {{"--", "-h"}, 127, "kavra-capture: -h cannot start: ", Stream::Stderr},
        {{"--", Child(), "exit", "3"}, 3, "41 42 ", Stream::Stdout},
        {{"--frames", "--", Child(), "exit", "0"}, 0, " 12:first text\r\n\n", Stream::Stdout},
        {{Child(), "exit", "5", "--frames"}, 5, "first text\r\nthe", Stream::Both},
        {{"--no-children", Child(), "exit", "4"}, 4, "41 42 handled", Stream::Stdout},
        {{"--timeout", "30", Child(), "exit", "6"}, 6, "41 42 handled", Stream::Stdout},
        {{"--timeout=30.5", "--frames", Child(), "exit", "0"}, 0, "R done ", Stream::Stdout},
        {{"--timeout"}, 2, "--timeout needs a number of seconds", Stream::Stderr},
        {{"--timeout", "0", Child()}, 2, "--timeout needs a number of seconds above 0, not '0'", Stream::Stderr},
        {{"--timeout", "-1", Child()}, 2, "not '-1'", Stream::Stderr},
        {{"--timeout", "5s", Child()}, 2, "not '5s'", Stream::Stderr},
        {{"--timeout", "1e99", Child()}, 2, "not '1e99'", Stream::Stderr},
    };
    for (const auto& c : cases) {
        // The row without arguments has no args[0] to name it by.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        ProgramRun r = Capture(c.args, c.stream);
        EXPECT_EQ(r.nExit, c.nExit);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    }
    EXPECT_NE(Capture({"--bogus", Child()}, Stream::Stderr).output.find("usage: kavra-capture"), std::string::npos);
    // Help goes to standard output alone.
    EXPECT_EQ(Capture({"--help"}, Stream::Stderr).output, "");
    // The table looks for this line somewhere in the output; here it must be the whole of it.
    EXPECT_EQ(Capture({"--version"}, Stream::Stdout).output, "kavra-capture " KAVRA_TOOL_VERSION "\n");
}

TEST(CaptureTest, ReportsAProgramThatDies)
{
    ProgramRun c = Capture({Child(), "crash"});
    EXPECT_NE(c.nExit, 0);
    // Sent just before the crash, so texts already on their way are not lost with the process.
    EXPECT_NE(c.output.find("handled by the program"), std::string::npos);
    EXPECT_NE(c.output.find("died of exception 0xc0000005 (access violation)"), std::string::npos) << c.output;

    c = Capture({"--frames", Child(), "crash"}, Stream::Stdout);
    FramedRun run = Decode(c.output);
    ASSERT_EQ(run.aProcesses.size(), 1u);
    EXPECT_TRUE(run.aProcesses[0].bEnded);
    EXPECT_FALSE(run.aProcesses[0].bClean);
    EXPECT_EQ(run.aProcesses[0].nExitCode, 0xC0000005u);
    EXPECT_EQ(run.aProcesses[0].strEnding, "died of exception 0xc0000005 (access violation)");
    // The frame carries the exit code as an unsigned decimal number: 0xC0000005 is 3221225477.
    EXPECT_NE(c.output.find(" died 3221225477 "), std::string::npos) << c.output;
}

TEST(CaptureTest, ReportsAProgramThatCannotStart)
{
    ProgramRun c = Capture({g_programDir + "no-such-program.exe"});
    // The tool's own exit code for a program that never started, as in the "-h" row above.
    EXPECT_EQ(c.nExit, 127);
    EXPECT_NE(c.output.find("cannot start: no such file (error 2)"), std::string::npos) << c.output;

    c = Capture({"--frames", g_programDir + "no-such-program.exe"}, Stream::Stdout);
    FramedRun run = Decode(c.output);
    // No process was created, so the stream holds no S frame, yet it is complete: its run end says
    // why nothing ran.
    EXPECT_FALSE(run.bStarted);
    EXPECT_TRUE(run.aProcesses.empty());
    EXPECT_TRUE(EndsWith(run.strEnding, "no-such-program.exe cannot start: no such file (error 2)")) << run.strEnding;

    // Its DLL is built elsewhere on purpose; the loader ends it before main.
    c = Capture({g_programDir + "capture_child_needs_dll.exe", "exit", "0"});
    // Here a process did exist, so its own status comes back and not 127. nExit is an int and
    // holds this value as a negative number, hence the cast before the comparison.
    EXPECT_EQ(static_cast<unsigned>(c.nExit), 0xC0000135u);
    EXPECT_NE(c.output.find("could not start: a DLL it needs was not found (0xc0000135)"), std::string::npos)
        << c.output;
}

// A program started through cmd is cmd's child: followed by default, each process in its own
// frames; with --no-children, cmd alone.
TEST(CaptureTest, FollowsTheProgramsChildren)
{
    ProgramRun c = Capture({"--frames", "cmd", "/c", Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.nExit, 0);
    FramedRun run = Decode(c.output);
    // The processes are listed in the order they started, so cmd comes first and the child it runs
    // second.
    ASSERT_EQ(run.aProcesses.size(), 2u) << c.output;
    const FramedProcess& cmd = run.aProcesses[0];
    const FramedProcess& child = run.aProcesses[1];
    EXPECT_TRUE(EndsWith(cmd.strImage, "\\cmd.exe")) << cmd.strImage;
    EXPECT_TRUE(cmd.astrTexts.empty());
    EXPECT_TRUE(cmd.bClean);
    EXPECT_EQ(child.strName, "capture_child.exe (pid " + std::to_string(child.nPid) + ")");
    EXPECT_EQ(child.nParentPid, cmd.nPid);
    EXPECT_EQ(child.astrTexts, kChildTexts);
    EXPECT_TRUE(child.bClean);

    // Without --frames the texts of the whole tree run together on one stream. cmd sends none, so
    // the output equals that of a direct run.
    c = Capture({"cmd", "/c", Child(), "exit", "0"}, Stream::Stdout);
    EXPECT_EQ(c.output, "first text\r\nthe program's own output\n41 42 handled by the program");

    c = Capture({"--frames", "--no-children", "cmd", "/c", Child(), "exit", "0"}, Stream::Stdout);
    // This replaces the vector that cmd and child refer to; neither may be used from here on.
    run = Decode(c.output);
    ASSERT_EQ(run.aProcesses.size(), 1u) << c.output;
    EXPECT_TRUE(EndsWith(run.aProcesses[0].strImage, "\\cmd.exe"));
    EXPECT_TRUE(run.aProcesses[0].astrTexts.empty());
}

// One child crashes, one exits 0, one leaks, one hangs past the timeout, and so does their
// parent: the timeout ends the two that still run, and each process is reported as it ended.
TEST(CaptureTest, ATreeIsReportedProcessByProcessAndEndedAtTheTimeout)
{
    // Six seconds must be enough for the three finite children to end and for the parent to say
    // so. The parent then waits for the child that hangs, so this run can end in no way but the
    // timeout.
    ProgramRun c = Capture({"--frames", "--timeout", "6", Child(), "tree"}, Stream::Stdout);
    EXPECT_EQ(c.nExit, 124);
    FramedRun run = Decode(c.output);
    EXPECT_TRUE(run.bTimedOut);
    // The two are the child that hangs and the parent that waits for it.
    EXPECT_EQ(run.strEnding, "timed out after 6 s; ended 2 processes that were still running");
    // The parent and its four children.
    ASSERT_EQ(run.aProcesses.size(), 5u) << c.output;
    const FramedProcess& parent = run.aProcesses[0];
    // The "tree" branch returns before main reaches "first text", so this is the parent's single
    // text.
    EXPECT_EQ(parent.astrTexts, std::vector<std::string>{"the finite children ended"});

    const char kKilled[] = "was still running at the timeout and was ended";
    // The children are told apart by how they ended and not by their place in the list, so the
    // test does not depend on the order of their frames.
    size_t cCrashed = 0, cClean = 0, cLeaked = 0, cHung = 0;
    for (size_t i = 1; i < run.aProcesses.size(); ++i) {
        const FramedProcess& p = run.aProcesses[i];
        SCOPED_TRACE(p.strName);
        EXPECT_EQ(p.nParentPid, parent.nPid);
        // This has to be asked before bClean: macro_host leaks but exits with 0, and would
        // otherwise be counted as the clean child.
        if (EndsWith(p.strImage, "\\macro_host.exe")) {
            ++cLeaked;
            EXPECT_TRUE(p.bEnded);
            EXPECT_TRUE(p.bClean);
            // The texts are joined before the search, so the count does not depend on how the
            // report was split into debugger texts.
            std::string strReport;
            for (const std::string& strText : p.astrTexts)
                strReport += strText;
            // Counts each place where the report names a line of macro_host.c. The search goes on
            // from at + 1 so that it does not find the same place again.
            size_t cSites = 0;
            for (size_t at = strReport.find("macro_host.c("); at != std::string::npos;
                 at = strReport.find("macro_host.c(", at + 1))
                ++cSites;
            EXPECT_EQ(cSites, 4u) << strReport;
        } else if (p.strEnding == "died of exception 0xc0000005 (access violation)") {
            ++cCrashed;
            EXPECT_TRUE(p.bEnded);
            EXPECT_EQ(p.astrTexts, kChildTexts);
        } else if (p.bClean) {
            ++cClean;
            EXPECT_TRUE(p.bEnded);
            EXPECT_EQ(p.astrTexts, kChildTexts);
        } else {
            ++cHung;
            EXPECT_FALSE(p.bEnded);
            EXPECT_EQ(p.strEnding, kKilled);
            // The child sends its first text before it starts to sleep and never reaches the
            // others.
            EXPECT_EQ(p.astrTexts, std::vector<std::string>{"first text\r\n"});
        }
    }
    // Exactly one of each. A crashed child taken for a clean one would give 0 and 2 here, although
    // the total of five processes would still be right.
    EXPECT_EQ(cCrashed, 1u);
    EXPECT_EQ(cClean, 1u);
    EXPECT_EQ(cLeaked, 1u);
    EXPECT_EQ(cHung, 1u);
    EXPECT_FALSE(parent.bClean);
    EXPECT_FALSE(parent.bEnded);
    EXPECT_EQ(parent.strEnding, kKilled);

    // Said in words too, and the crash as it happened.
    c = Capture({"--timeout", "6", Child(), "tree"}, Stream::Stderr);
    EXPECT_EQ(c.nExit, 124);
    EXPECT_NE(c.output.find("kavra-capture: capture_child.exe (pid "), std::string::npos) << c.output;
    EXPECT_NE(c.output.find(") died of exception 0xc0000005 (access violation)\n"), std::string::npos) << c.output;
    // The program named on the command line appears under the path it was given, while its
    // children appear by file name and process id.
    EXPECT_NE(c.output.find("kavra-capture: " + Child() + " " + kKilled + "\n"), std::string::npos) << c.output;
    EXPECT_TRUE(EndsWith(c.output, "kavra-capture: timed out after 6 s; ended 2 processes that were still running\n"))
        << c.output;
}

// The debug event holds a text's length in 16 bits; the whole text must arrive all the same.
TEST(CaptureTest, LongTextsArriveWhole)
{
    // Sizes on both sides of the 16-bit limit. A length kept modulo 65536 would be 0 for 65536,
    // 4468 for 70004 and 4 for 1048580, so a tool that believed it would lose most of the text.
    // The last size is the bound itself, which must still arrive whole.
    const size_t acb[] = {4095, 65535, 65536, 70004, 131071, 1048580, kMaxDebugText};
    for (size_t cb : acb) {
        SCOPED_TRACE(cb);
        ProgramRun c = Capture({"--frames", Child(), "long", std::to_string(cb)}, Stream::Stdout);
        EXPECT_EQ(c.nExit, 0);
        FramedRun run = Decode(c.output);
        ASSERT_EQ(run.aProcesses.size(), 1u);
        // One call must give one text: a long text passed on in pieces would show up here as
        // several.
        ASSERT_EQ(run.aProcesses[0].astrTexts.size(), 1u);
        const std::string& strText = run.aProcesses[0].astrTexts[0];
        ASSERT_EQ(strText.size(), cb);
        // The letters show where a piece was lost or repeated, which the size alone might not.
        // 65536 % 26 is 16, so the byte at 65536 must be 'q'; a copy that started over there would
        // have 'a'. The loop stops at the first difference, as one slip could otherwise report a
        // million.
        for (size_t i = 0; i < cb; ++i) {
            if (strText[i] != static_cast<char>('a' + i % 26)) {
                ADD_FAILURE() << "byte " << i << " differs";
                break;
            }
        }
    }
    // Past the bound, the text is cut at it rather than read without end.
    ProgramRun c = Capture({"--frames", Child(), "long", std::to_string(kMaxDebugText + 100)}, Stream::Stdout);
    FramedRun run = Decode(c.output);
    ASSERT_EQ(run.aProcesses.size(), 1u);
    ASSERT_EQ(run.aProcesses[0].astrTexts.size(), 1u);
    // 100 bytes more were sent; they are dropped, and do not arrive as a second text.
    EXPECT_EQ(run.aProcesses[0].astrTexts[0].size(), kMaxDebugText);
}

// Folders and arguments outside the ANSI code page, and arguments that need quoting, reach
// the program exactly.
TEST(CaptureTest, ProgramsInAnyFolderGetTheirArgumentsExactly)
{
    const std::wstring wstrCapture = WideFromUtf8(g_programDir + "kavra-capture.exe");
    // Besides text outside the code page, these are the hard cases of Windows quoting: an empty
    // argument, blanks, a backslash just before the closing quote, and backslashes before a quote
    // inside. For two backslashes and a quote to arrive, the command line must hold five
    // backslashes and the quote: each of the two doubled, and one more for the quote.
    const std::vector<std::wstring> awstrArgs = {L"\u65e5\u672c\u8a9e",
                                                 L"emoji \U0001F600 \U0001F4C1",
                                                 L"",
                                                 L"two  spaces",
                                                 L"tab\there",
                                                 L"a\"quote",
                                                 L"trailing\\",
                                                 L"back\\\\\"slashes",
                                                 L"\u00e9t\u00e9 caf\u00e9"};
    // The child sends each argument as a UTF-8 text, so the expected list is converted the same
    // way. The empty argument must come back as an empty text and not vanish.
    std::vector<std::string> astrExpected;
    for (const std::wstring& wstr : awstrArgs)
        astrExpected.push_back(Utf8FromWide(wstr));

    for (const wchar_t* pwszFolder : {L"\u65e5\u672c\u8a9e dir", L"\U0001F600 emoji \U0001F4C1", L"caf\u00e9"}) {
        std::wstring wstrDir = WideFromUtf8(g_programDir) + pwszFolder;
        SCOPED_TRACE(Utf8FromWide(wstrDir));
        // The result is not looked at because a folder left by an earlier run will do as well. If
        // there is no folder at all, the copy below fails and stops the test.
        CreateDirectoryW(wstrDir.c_str(), nullptr);
        std::wstring wstrChild = wstrDir + L"\\capture_child.exe";
        ASSERT_TRUE(CopyFileW(WideFromUtf8(Child()).c_str(), wstrChild.c_str(), FALSE));

        // The child skips its own name and the word "args", so what it sends should match
        // awstrArgs one for one.
        std::vector<std::wstring> awstrRun = {wstrCapture, L"--frames", wstrChild, L"args"};
        awstrRun.insert(awstrRun.end(), awstrArgs.begin(), awstrArgs.end());
        ProgramRun c = RunWide(awstrRun);
        EXPECT_EQ(c.nExit, 0) << c.output;
        FramedRun run = Decode(c.output);
        ASSERT_EQ(run.aProcesses.size(), 1u) << c.output;
        EXPECT_TRUE(EndsWith(run.aProcesses[0].strImage, Utf8FromWide(pwszFolder) + "\\capture_child.exe"))
            << run.aProcesses[0].strImage;
        EXPECT_EQ(run.aProcesses[0].astrTexts, astrExpected);

        // The file goes first, as RemoveDirectoryW removes empty folders only.
        DeleteFileW(wstrChild.c_str());
        RemoveDirectoryW(wstrDir.c_str());
    }
}

// kavra-report runs a program the same way: a leak in a child of cmd is a leak, and a child
// that crashes fails the run.
TEST(CaptureTest, KavraReportReadsTheReportOfAChild)
{
    // cmd itself leaks nothing; the exit code 1 has to come from the report that its child sent.
    ProgramRun r = RunProgram({g_programDir + "kavra-report.exe", "--", "cmd", "/c", g_programDir + "macro_host.exe"},
                              Stream::Stdout);
    EXPECT_EQ(r.nExit, 1) << r.output;
    EXPECT_NE(r.output.find("macro_host.c"), std::string::npos) << r.output;

    r = RunProgram({g_programDir + "kavra-report.exe", "--", "cmd", "/c", Child(), "crash"}, Stream::Stderr);
    // A crash has its own exit code, apart from the 1 that a leak gives.
    EXPECT_EQ(r.nExit, 3) << r.output;
    EXPECT_NE(r.output.find("access violation"), std::string::npos) << r.output;
}

} // namespace

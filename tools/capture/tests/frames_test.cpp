// SPDX-License-Identifier: MIT
// The frames format as written down in frames.h: the bytes each encoder writes, a stream
// decoded into its processes, streams cut anywhere, and streams that break the format.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frames.h"

using namespace KAVRA::CAPTURE;

namespace {

// The length is passed along because a std::string made from a bare pointer would end at the first
// NUL.
std::string Bytes(const char* p, size_t cb) { return std::string(p, cb); }

// A literal's bytes, NULs included.
template <size_t N> std::string Literal(const char (&ach)[N]) { return std::string(ach, N - 1); }

// A run of two programs, a parent and its child, written by hand from the format: the texts
// hold line breaks, a NUL, a colon and the digits of a frame, none of which may confuse a reader.
const std::string kTwoProcesses = Literal("kavra-frames 1\n"
                                        "S 40 7 17:C:\\t\\d\\parent.exe\n"
                                        "T 40 12:first text\r\n\n"
                                        "S 44 40 9:child.exe\n"
                                        "T 44 5:a\0b:c\n"
                                        "T 40 0:\n"
                                        "T 44 9:T 40 3:xy\n"
                                        "E 44 died 3221225477 47:died of exception 0xc0000005 (access "
                                        "violation)\n"
                                        "E 40 exit 0 20:exited with status 0\n"
                                        "R done 0:\n");

// The input is written by hand and not by the encoders, so a mistake made alike in the encoders
// and the decoder cannot hide.
TEST(FramesTest, DecodesEachProcessWithItsTextsAndEnd)
{
    FramedRun run;
    std::string strError;
    ASSERT_TRUE(DecodeFrames(kTwoProcesses, run, strError)) << strError;
    EXPECT_EQ(strError, "");
    EXPECT_TRUE(run.bComplete);
    EXPECT_FALSE(run.bTimedOut);
    EXPECT_FALSE(run.bInterrupted);
    EXPECT_TRUE(run.bStarted);
    ASSERT_EQ(run.aProcesses.size(), 2u);

    const FramedProcess& parent = run.aProcesses[0];
    EXPECT_EQ(parent.nPid, 40u);
    // Process 7 has no S frame in this stream; a parent's id is taken as it stands.
    EXPECT_EQ(parent.nParentPid, 7u);
    EXPECT_EQ(parent.strImage, "C:\\t\\d\\parent.exe");
    // Made from the last part of the image's path and the id.
    EXPECT_EQ(parent.strName, "parent.exe (pid 40)");
    // The frame "T 40 0:" counts as a text, an empty one, and is kept in its place.
    EXPECT_EQ(parent.astrTexts, (std::vector<std::string>{"first text\r\n", ""}));
    EXPECT_TRUE(parent.bEnded);
    EXPECT_TRUE(parent.bClean);
    EXPECT_EQ(parent.strEnding, "exited with status 0");

    const FramedProcess& child = run.aProcesses[1];
    EXPECT_EQ(child.nParentPid, 40u);
    EXPECT_EQ(child.strName, "child.exe (pid 44)");
    // The second text looks like a frame for process 40. Its length, 9, tells the reader to step
    // over those bytes, so it stays with process 44 and the parent gets no "xy". The texts of the
    // two processes alternate in the stream and are sorted by id.
    EXPECT_EQ(child.astrTexts, (std::vector<std::string>{Bytes("a\0b:c", 5), "T 40 3:xy"}));
    EXPECT_TRUE(child.bEnded);
    // The process did end, but dying of an exception is not a clean end.
    EXPECT_FALSE(child.bClean);
    EXPECT_EQ(child.nExitCode, 0xC0000005u);
    EXPECT_EQ(child.strEnding, "died of exception 0xc0000005 (access violation)");
}

TEST(FramesTest, EncodersWriteTheDocumentedBytes)
{
    std::string s;
    AppendHeaderFrame(s);
    // The largest id that 32 bits hold. The length counts bytes and not characters: the one
    // character in the middle takes three, so 2 + 3 + 4 gives 9.
    AppendStartFrame(s, 4294967295u, 0, "d/\xe6\x97\xa5.exe");
    // The text ends in a line break of its own and the frame adds another, hence the two in a row
    // below.
    AppendTextFrame(s, 9, Bytes("x\0\n", 3));
    // The encoders only append: no S frame was written for these ids, and five run ends follow one
    // another below. The decoder would refuse such a stream, so the right order is up to the
    // caller.
    AppendEndFrame(s, 9, ProcessEnd::Exit, 7, "exited with status 7");
    AppendEndFrame(s, 10, ProcessEnd::Killed, 1, "ended at the timeout");
    AppendEndFrame(s, 11, ProcessEnd::Lost, 0, "");
    // 0xC00000FD, too large for a signed 32-bit number; it must not come out negative.
    AppendEndFrame(s, 12, ProcessEnd::Died, 3221225725u, "x");
    AppendRunFrame(s, RunEnd::Timeout, "timed out after 2 s");
    AppendRunFrame(s, RunEnd::Done, "");
    AppendRunFrame(s, RunEnd::Interrupted, "i");
    AppendRunFrame(s, RunEnd::Lost, "l");
    AppendRunFrame(s, RunEnd::NoStart, "n");
    EXPECT_EQ(s, Literal("kavra-frames 1\n"
                       "S 4294967295 0 9:d/\xe6\x97\xa5.exe\n"
                       "T 9 3:x\0\n\n"
                       "E 9 exit 7 20:exited with status 7\n"
                       "E 10 killed 1 20:ended at the timeout\n"
                       "E 11 lost 0 0:\n"
                       "E 12 died 3221225725 1:x\n"
                       "R timeout 19:timed out after 2 s\n"
                       "R done 0:\n"
                       "R interrupted 1:i\n"
                       "R lost 1:l\n"
                       "R nostart 1:n\n"));
}

TEST(FramesTest, RunEndsAndProcessesThatHadNotEnded)
{
    // Each row gives the flags that one kind of run end must set. A lost run sets neither of the
    // first two and still counts as started.
    const struct {
        const char* pszRun;
        bool bTimedOut, bInterrupted, bStarted;
    } cases[] = {
        {"R timeout 9:timed out\n", true, false, true},
        {"R interrupted 11:interrupted\n", false, true, true},
        {"R nostart 13:cannot start.\n", false, false, false},
        {"R lost 4:lost\n", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszRun);
        FramedRun run;
        std::string strError;
        // The same two processes come before each run end. In the "nostart" row they are there as
        // well and bStarted is false all the same: the flag follows the run's end, not the list of
        // processes.
        std::string s = std::string(kFramesHeader) + "S 5 1 5:a.exe\nS 6 5 5:b.exe\nE 6 killed 1 6:killed\n" +
                        "E 5 lost 0 4:lost\n" + c.pszRun;
        ASSERT_TRUE(DecodeFrames(s, run, strError)) << strError;
        EXPECT_TRUE(run.bComplete);
        EXPECT_EQ(run.bTimedOut, c.bTimedOut);
        EXPECT_EQ(run.bInterrupted, c.bInterrupted);
        EXPECT_EQ(run.bStarted, c.bStarted);
        ASSERT_EQ(run.aProcesses.size(), 2u);
        EXPECT_FALSE(run.aProcesses[0].bEnded); // lost: its end is unknown
        EXPECT_FALSE(run.aProcesses[0].bClean);
        // A killed process has a known end, unlike a lost one, but not a clean one.
        EXPECT_TRUE(run.aProcesses[1].bEnded);
        EXPECT_FALSE(run.aProcesses[1].bClean);
    }

    // No E frame at all before the run's end.
    FramedRun run;
    std::string strError;
    ASSERT_TRUE(DecodeFrames(std::string(kFramesHeader) + "S 5 1 5:a.exe\nT 5 1:x\nR timeout 1:t\n", run, strError));
    ASSERT_EQ(run.aProcesses.size(), 1u);
    EXPECT_FALSE(run.aProcesses[0].bEnded);
    EXPECT_FALSE(run.aProcesses[0].bClean);
    // With no E frame to quote, the decoder supplies these words itself.
    EXPECT_EQ(run.aProcesses[0].strEnding, "had not ended when the capture stopped");
    EXPECT_EQ(run.aProcesses[0].astrTexts, std::vector<std::string>{"x"});
}

// Windows hands out an ended process's id again; the frames then describe two processes.
TEST(FramesTest, AnIdUsedAgainStartsANewProcess)
{
    FramedRun run;
    std::string strError;
    // The E frame is what frees the id. Without it the second S frame would be refused as a
    // process started twice.
    ASSERT_TRUE(DecodeFrames(std::string(kFramesHeader) + "S 8 1 5:a.exe\nT 8 1:a\nE 8 exit 3 1:3\n" +
                                 "S 8 1 5:b.exe\nT 8 1:b\nE 8 exit 0 1:0\nR done 0:\n",
                             run, strError))
        << strError;
    ASSERT_EQ(run.aProcesses.size(), 2u);
    EXPECT_EQ(run.aProcesses[0].strName, "a.exe (pid 8)");
    // Each text belongs to the process that held the id when the text came, so "b" is not added
    // here.
    EXPECT_EQ(run.aProcesses[0].astrTexts, std::vector<std::string>{"a"});
    EXPECT_FALSE(run.aProcesses[0].bClean);
    EXPECT_EQ(run.aProcesses[1].strName, "b.exe (pid 8)");
    EXPECT_EQ(run.aProcesses[1].astrTexts, std::vector<std::string>{"b"});
    EXPECT_TRUE(run.aProcesses[1].bClean);
}

// A capture that dies leaves a stream cut anywhere: what came whole is kept, nothing is made
// up, and no cut is taken for the end of the run.
TEST(FramesTest, AStreamCutAnywhereKeepsEveryWholeFrame)
{
    // The whole stream decoded once; each cut is measured against it.
    FramedRun full;
    std::string strError;
    ASSERT_TRUE(DecodeFrames(kTwoProcesses, full, strError));
    // Starts at 1 because an empty stream is refused, and stops one byte short of the whole, which
    // would be complete. The first cuts fall inside the header line and must be accepted too.
    for (size_t cb = 1; cb < kTwoProcesses.size(); ++cb) {
        SCOPED_TRACE(cb);
        FramedRun run;
        ASSERT_TRUE(DecodeFrames(std::string_view(kTwoProcesses).substr(0, cb), run, strError)) << strError;
        // Holds even for the longest cut, which lacks just the last line break: "R done 0:"
        // without it is not yet a frame.
        EXPECT_FALSE(run.bComplete);
        EXPECT_EQ(run.strEnding, "the frames stop short");
        ASSERT_LE(run.aProcesses.size(), full.aProcesses.size());
        for (size_t i = 0; i < run.aProcesses.size(); ++i) {
            const FramedProcess& got = run.aProcesses[i];
            const FramedProcess& whole = full.aProcesses[i];
            EXPECT_EQ(got.strName, whole.strName);
            // A cut may take texts off the end but may not add one; those that are left must equal
            // the full stream's, index by index.
            ASSERT_LE(got.astrTexts.size(), whole.astrTexts.size());
            for (size_t j = 0; j < got.astrTexts.size(); ++j)
                EXPECT_EQ(got.astrTexts[j], whole.astrTexts[j]);
            // An E frame that was cut counts as none, so the process gets the decoder's own words
            // and not half an ending.
            if (got.bEnded)
                EXPECT_EQ(got.strEnding, whole.strEnding);
            else
                EXPECT_EQ(got.strEnding, "had not ended when the capture stopped");
        }
    }
}

TEST(FramesTest, RejectsStreamsThatBreakTheFormat)
{
    // Each row breaks one rule. Numbers have a single spelling, so "01" is refused, and ids stop
    // at 4294967295, one below the number in the third bad id. The counted bytes must be followed
    // by a line break, and T and E frames need a process that has started and not ended.
    const struct {
        std::string strFrames; // after the header
        // The offset counts from the start of the stream, header included. The header is 15 bytes,
        // so a bad first letter is at byte 15. In the row that starts process 1 twice, the first
        // frame takes 10 bytes and the second is reported at 25.
        const char* pszError;
    } cases[] = {
        {"X 1 0:\n", "at byte 15: unknown frame"},
        {"S  1 1:a\n", "at byte 17: expected process id"},
        {"S 01 1 1:a\n", "at byte 17: bad process id"},
        {"S 4294967296 1 1:a\n", "at byte 17: bad process id"},
        {"S 1 2 1:ab\n", "at byte 24: expected a line break after the counted bytes"},
        {"S 1 2 1a\n", "at byte 22: expected ':' after the length"},
        {"S 1 2 1:a\nS 1 2 1:a\n", "at byte 25: process 1 started twice"},
        {"T 3 1:a\n", "at byte 15: process 3 is not running"},
        {"S 1 2 1:a\nE 1 exit 0 0:\nE 1 exit 0 0:\n", "at byte 39: process 1 is not running"},
        {"S 1 2 1:a\nE 1 quit 0 0:\n", "at byte 29: unknown process end"},
        {"R finished 0:\n", "at byte 17: unknown run end"},
        {"S 1 2 1:a\nTT 1 1:a\n", "at byte 26: expected a space after the frame's letter"},
        {"\n", "at byte 15: unknown frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strFrames);
        FramedRun run;
        std::string strError;
        EXPECT_FALSE(DecodeFrames(std::string(kFramesHeader) + c.strFrames, run, strError));
        EXPECT_EQ(strError, c.pszError);
    }

    FramedRun run;
    std::string strError;
    // Nothing may follow the run's end, not even a well-formed frame. The header's 15 bytes and
    // the 10 of "R done 0:" put the first byte too many at 25.
    EXPECT_FALSE(DecodeFrames(std::string(kFramesHeader) + "R done 0:\nT 1 0:\n", run, strError));
    EXPECT_EQ(strError, "bytes after the run's end, at byte 25");
    EXPECT_FALSE(DecodeFrames("12:first text\r\n\n", run, strError));
    EXPECT_EQ(strError, "not a frames stream: it does not begin with \"kavra-frames 1\"");
    // An empty stream is an error, while a single right byte of the header already passes as a
    // stream cut short.
    EXPECT_FALSE(DecodeFrames("", run, strError));
}

TEST(FramesTest, TellsAFramesStreamFromAReport)
{
    EXPECT_TRUE(LooksLikeFrames(kTwoProcesses));
    // A capture may die while it writes the header, so a beginning of the header counts as frames,
    // just as DecodeFrames accepts it.
    EXPECT_TRUE(LooksLikeFrames("kavra-fr"));
    EXPECT_FALSE(LooksLikeFrames(""));
    // Another number after the name is another format, so it is not taken for this one.
    EXPECT_FALSE(LooksLikeFrames("kavra-frames 2\n"));
    EXPECT_FALSE(LooksLikeFrames("src/a.c(12) Addr 0x00001000 size 3\r\n"));
}

// Whatever the texts hold, they come back as they went in, with each process's texts apart.
TEST(FramesTest, RandomTextsComeBackWhole)
{
    // A new seed for each run; the trace prints it on failure, so that putting the number here
    // brings the same texts back.
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    const uint32_t anPids[] = {100, 104, 108};
    // What was sent, one list for each process, in the same order as anPids.
    std::vector<std::vector<std::string>> aastrSent(3);
    std::string s;
    AppendHeaderFrame(s);
    for (size_t i = 0; i < 3; ++i)
        AppendStartFrame(s, anPids[i], i == 0 ? 1 : anPids[0], "p" + std::to_string(i) + ".exe");
    // Random bytes include NULs, line breaks, colons and digits, the ones that might be taken for
    // framing. Lengths run from 0 to 299, so empty texts turn up too, and the process is drawn
    // anew each time, which mixes the three in the stream.
    for (int n = 0; n < 500; ++n) {
        size_t iProcess = rng() % 3;
        std::string strText(rng() % 300, '\0');
        for (char& ch : strText)
            ch = static_cast<char>(rng() % 256);
        AppendTextFrame(s, anPids[iProcess], strText);
        aastrSent[iProcess].push_back(strText);
    }
    // The exit code is the index, so process 0 alone exits with 0.
    for (size_t i = 0; i < 3; ++i)
        AppendEndFrame(s, anPids[i], ProcessEnd::Exit, static_cast<uint32_t>(i), "exited");
    AppendRunFrame(s, RunEnd::Done, "");

    FramedRun run;
    std::string strError;
    ASSERT_TRUE(DecodeFrames(s, run, strError)) << strError;
    ASSERT_EQ(run.aProcesses.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(run.aProcesses[i].astrTexts, aastrSent[i]);
        // Codes 1 and 2 are not clean, although these two processes ended by themselves as well.
        EXPECT_EQ(run.aProcesses[i].bClean, i == 0);
    }
}

} // namespace

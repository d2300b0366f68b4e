// SPDX-License-Identifier: MIT
// The frames that `kavra-capture --frames` writes, and their reader. Portable: kavra-report
// reads a frames file on every target, so nothing here needs an OS header.
//
// A frames stream is 8-bit bytes: one header line, then one frame per line. Every variable
// part is a counted run of bytes, "<n>:" followed by exactly n bytes, so a text may hold any
// byte, line breaks and NULs included. Numbers are unsigned decimal without leading zeros.
//
//   kavra-frames 1\n                               header, once, first
//   S <pid> <parent pid> <n>:<image>\n             a process started; image is its path, UTF-8
//   T <pid> <n>:<text>\n                           one debugger text, as the process sent it
//   E <pid> <how> <code> <n>:<ending>\n            the process ended; ending in words
//   R <how> <n>:<ending>\n                         the run ended; last, once
//
// E's how: "exit" (its own exit, with exit code <code>), "died" (of exception <code>),
// "killed" (ended by the capture, at its timeout or interrupt; <code> is the exit code it was
// given), "lost" (the capture lost sight of it). A process is clean when it ended by "exit"
// with code 0. R's how: "done" (every process ended), "timeout", "interrupted", "lost",
// "nostart" (the program could not be started; the ending says why).
//
// A process id may be used again once its process has ended, so an S frame for the id of an
// ended process starts a new process. Frames of different processes interleave in the order
// the events happened. A stream without its R frame was cut: the capture itself ended early.
#ifndef KAVRA_CAPTURE_FRAMES_H
#define KAVRA_CAPTURE_FRAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KAVRA::CAPTURE {

extern const char kFramesHeader[]; // "kavra-frames 1\n"

enum class ProcessEnd { Exit, Died, Killed, Lost };
enum class RunEnd { Done, Timeout, Interrupted, Lost, NoStart };

// Encoders, used by kavra-capture as events arrive; each appends one frame to strOut.
void AppendHeaderFrame(std::string& strOut);
void AppendStartFrame(std::string& strOut, uint32_t nPid, uint32_t nParentPid, std::string_view svImage);
void AppendTextFrame(std::string& strOut, uint32_t nPid, std::string_view svText);
void AppendEndFrame(std::string& strOut, uint32_t nPid, ProcessEnd how, uint32_t nCode, std::string_view svEnding);
void AppendRunFrame(std::string& strOut, RunEnd how, std::string_view svEnding);

// One process of a decoded stream, shaped like kavra-report's ChildProcess.
struct FramedProcess {
    uint32_t nPid = 0;
    uint32_t nParentPid = 0;
    std::string strImage;               // as in its S frame
    std::string strName;                // the image's file name and the id: "prog.exe (pid 1234)"
    std::vector<std::string> astrTexts; // one element per debugger text, in the order sent
    bool bEnded = false;                // an E frame came, and its how was not "lost"
    bool bClean = false;                // ended by its own exit with code 0
    uint32_t nExitCode = 0;             // the E frame's code
    std::string strEnding;              // how it ended, in words; says so when it had not
};

struct FramedRun {
    std::vector<FramedProcess> aProcesses; // in start order: the program first
    bool bComplete = false;                // the R frame came
    bool bTimedOut = false;
    bool bInterrupted = false;
    bool bStarted = true;    // false when R said "nostart"
    std::string strEnding;   // the R frame's words, or why the stream stops short
};

// True when svBytes begins as a frames stream does (the header line, or a prefix of it when
// svBytes is shorter): how a reader tells a frames file from a plain report.
bool LooksLikeFrames(std::string_view svBytes);

// Decodes a whole frames stream. On success returns true with strError empty; a stream cut
// short (no R frame, or a last frame cut mid-way) also returns true, with run.bComplete false
// and every frame before the cut kept. A stream that breaks the format anywhere returns false,
// with strError naming the byte offset and what was wrong; run then holds the frames before it.
bool DecodeFrames(std::string_view svBytes, FramedRun& run, std::string& strError);

} // namespace KAVRA::CAPTURE

#endif
